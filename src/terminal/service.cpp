/*
 * Maps each surface to the handle of its session and passes requests on to that session. A start
 * creates the shell and its actor, enters the handle in the map and only then runs the actor; a
 * stop takes the handle out first and then waits for the actor. A session whose shell ends by
 * itself stays in the map, readable but still holding its surface, until it is stopped.
 * sessions_mutex_ guards the map alone: requests copy a handle out under it and do their work
 * after releasing it, so a slow session does not block the others.
 */
#include "terminal/service.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "platform/os_error.h"

namespace zelk::terminal {
namespace {

ConptyError not_found(const text::Uuid& surface) {
  return ConptyError::session_not_found(surface.to_string());
}

ConptyError already_exists(const text::Uuid& surface) {
  return ConptyError::internal("terminal surface already exists: " + surface.to_string());
}

}  // namespace

TerminalService::TerminalService(std::size_t scrollback_limit, std::chrono::milliseconds reply_wait,
                                 std::size_t max_queued_input)
    : scrollback_limit_(std::max<std::size_t>(scrollback_limit, 1)),
      reply_wait_(reply_wait),
      max_queued_input_(max_queued_input),
      events_(new_terminal_events()) {}

// The map is emptied under the lock but the actors are joined without it, so nothing that needs
// the lock waits for a shell to end. The broadcast closes last because each actor sends its Exit
// event before its join returns.
TerminalService::~TerminalService() {
  std::map<text::Uuid, SessionHandle> sessions;
  {
    std::unique_lock lock(sessions_mutex_);
    sessions.swap(sessions_);
  }
  // Ask every actor first, so that the shells end side by side.
  for (auto& [surface, handle] : sessions) handle.request_shutdown();
  for (auto& [surface, handle] : sessions) handle.join();
  events_.close();
}

TerminalEventReceiver TerminalService::subscribe_events() {
  return events_.subscribe();
}

TerminalEventReceiver TerminalService::subscribe_exits() {
  return events_.subscribe_kept();
}

// Returns a copy of the handle, which shares the session's state. A stop that removes the entry
// meanwhile cannot destroy that state under the caller, who then finds the session closed.
std::optional<SessionHandle> TerminalService::lookup(const text::Uuid& surface) const {
  std::shared_lock lock(sessions_mutex_);
  auto it = sessions_.find(surface);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

std::expected<SessionInfo, ConptyError> TerminalService::spawn_session(
    const text::Uuid& surface, const SpawnRequest& request) {
  return spawn_session_with_scrollback(surface, request, {}, false);
}

std::expected<SessionInfo, ConptyError> TerminalService::spawn_session_with_scrollback(
    const text::Uuid& surface, const SpawnRequest& request, std::string_view seed,
    bool seed_truncated) {
  // Spares starting a shell that would be refused. It does not reserve the surface: another start
  // can still get in before try_emplace below, which decides.
  if (session_exists(surface)) return std::unexpected(already_exists(surface));
  auto started = spawn_pty_session(request);
  if (!started) return std::unexpected(started.error());
  // One snapshot serves the whole start, so replacing the hooks meanwhile cannot give its two
  // points different ones.
  auto seams = hooks();
  SessionHandle handle =
      create_session_actor(surface, std::move(*started), events_, scrollback_limit_, seed,
                           seed_truncated, seams, after_output_, max_queued_input_);
  if (const int error = handle.wake_error()) {
    // Dropping the never-started handle ends the shell.
    return std::unexpected(
        ConptyError::pseudo_console("eventfd: " + platform::os_error_text_with_code(error)));
  }
  if (seams && seams->before_register) seams->before_register(surface);
  {
    std::unique_lock lock(sessions_mutex_);
    // A start for the same surface that finished meanwhile keeps its place. This one's
    // actor never ran, so its shell ends with the handle and sends no event at all.
    auto [it, inserted] = sessions_.try_emplace(surface, handle);
    if (!inserted) {
      lock.unlock();
      return std::unexpected(already_exists(surface));
    }
    // Started under the lock so that no stop can find the session before its actor runs.
    try {
      handle.start();
    } catch (const std::system_error& e) {
      // std::thread throws system_error when no thread can be created. The entry has to go again,
      // or the surface would stay taken by a session that no actor serves.
      sessions_.erase(it);
      return std::unexpected(
          ConptyError::internal(std::string("terminal task failed: ") + e.what()));
    }
  }
  if (seams && seams->after_register) seams->after_register(surface);
  // Read afresh from the session, whose actor is already running, so a shell that ended at once
  // may be reported here as not running.
  return handle.info();
}

bool TerminalService::session_exists(const text::Uuid& surface) const {
  std::shared_lock lock(sessions_mutex_);
  return sessions_.contains(surface);
}

std::expected<SessionHandle, ConptyError> TerminalService::get_session(
    const text::Uuid& surface) const {
  auto handle = lookup(surface);
  if (!handle) return std::unexpected(not_found(surface));
  return *handle;
}

std::optional<SessionInfo> TerminalService::session_info(const text::Uuid& surface) const {
  auto handle = lookup(surface);
  if (!handle) return std::nullopt;
  return handle->info();
}

// Each session's info lock is taken while the map's shared lock is held, so code holding an info
// lock must not ask for the map's. The list follows the map's key order.
std::vector<std::pair<text::Uuid, SessionInfo>> TerminalService::list_sessions() const {
  std::shared_lock lock(sessions_mutex_);
  std::vector<std::pair<text::Uuid, SessionInfo>> out;
  out.reserve(sessions_.size());
  for (const auto& [surface, handle] : sessions_) out.emplace_back(surface, handle.info());
  return out;
}

bool TerminalService::update_session_info(const text::Uuid& surface, const text::Uuid& session_id,
                                          std::optional<std::int32_t> exit_code,
                                          std::optional<std::string> error) {
  auto handle = lookup(surface);
  // A surface can be stopped and started again, so a late report about the old session must not
  // mark the new one as ended. The handle keeps naming the session that was checked, even if the
  // surface changes hands before set_exit.
  if (!handle || handle->info().session_id != session_id) return false;
  handle->set_exit(exit_code, std::move(error));
  return true;
}

runtime::NowOrLater<WriteAnswer> TerminalService::write_session_now(const text::Uuid& surface,
                                                                    std::string_view bytes) {
  auto handle = lookup(surface);
  // A missing session is answered at once as a ready value, so callers handle it like any other
  // answer.
  if (!handle) return WriteAnswer(std::unexpected(not_found(surface)));
  return handle->write(bytes, reply_wait_);
}

runtime::NowOrLater<ResizeAnswer> TerminalService::resize_session_now(const text::Uuid& surface,
                                                                      std::uint16_t cols,
                                                                      std::uint16_t rows) {
  auto handle = lookup(surface);
  if (!handle) return ResizeAnswer(std::unexpected(not_found(surface)));
  return handle->resize(cols, rows, reply_wait_);
}

// A queued write is answered by the session's own thread, time-outs included. Called from that
// thread, for example in the after-output callback, this would wait for itself.
WriteAnswer TerminalService::write_session(const text::Uuid& surface, std::string_view bytes) {
  return runtime::resolve(write_session_now(surface, bytes));
}

ResizeAnswer TerminalService::resize_session(const text::Uuid& surface, std::uint16_t cols,
                                             std::uint16_t rows) {
  return runtime::resolve(resize_session_now(surface, cols, rows));
}

std::expected<ScrollbackChunk, ConptyError> TerminalService::read_scrollback_range(
    const text::Uuid& surface, std::optional<std::uint64_t> start,
    std::optional<std::uint64_t> max_bytes) const {
  // Works for a session whose shell has ended too, since its entry and scrollback remain until the
  // stop.
  auto handle = lookup(surface);
  if (!handle) return std::unexpected(not_found(surface));
  return handle->read_range(start, max_bytes);
}

std::expected<ScrollbackChunk, ConptyError> TerminalService::read_scrollback_tail(
    const text::Uuid& surface, std::uint64_t max_bytes) const {
  auto handle = lookup(surface);
  if (!handle) return std::unexpected(not_found(surface));
  return handle->read_tail(max_bytes);
}

std::expected<bool, ConptyError> TerminalService::stop_session(const text::Uuid& surface) {
  SessionHandle handle;
  {
    std::unique_lock lock(sessions_mutex_);
    auto it = sessions_.find(surface);
    if (it == sessions_.end()) return false;
    handle = std::move(it->second);
    // Removing the entry before waiting lets only one of two concurrent stops find the session;
    // the other answers false. It also frees the surface at once, so a new session may start there
    // while the old one is still ending.
    sessions_.erase(it);
  }
  if (auto ended = handle.stop()) {
    if (auto seams = hooks(); seams && seams->stop_queued) seams->stop_queued(surface);
    // A stop that arrives as the shell ends by itself is let go: the session has ended all
    // the same, and join tells whether the actor failed.
    ended->wait();
  } else {
    // No future means the queue is already closed and the session is ending, so the join below is
    // what waits for it.
    handle.request_shutdown();
  }
  // Even when this reports a failure the session is out of the map, so a second stop answers false
  // and the surface can be used again.
  if (auto failure = handle.join())
    return std::unexpected(ConptyError::internal("terminal task failed: " + *failure));
  return true;
}

void TerminalService::set_after_output(std::function<void(std::size_t bytes)> fn) {
  after_output_->set(std::move(fn));
}

void TerminalService::set_hooks(TerminalHooks hooks) {
  std::lock_guard lock(hooks_mutex_);
  // A new object replaces the old one instead of changing it, so sessions already started keep the
  // hooks they were given.
  hooks_ = std::make_shared<const TerminalHooks>(std::move(hooks));
}

// Null until set_hooks is called, so callers test the pointer before the hook. The lock covers
// only the copy, and a hook that blocks does not hold it.
std::shared_ptr<const TerminalHooks> TerminalService::hooks() const {
  std::lock_guard lock(hooks_mutex_);
  return hooks_;
}

// The entries stay in the map, so a shared lock is enough, and a later stop or the destructor
// still joins the actors.
void TerminalService::end_all_sessions() {
  std::shared_lock lock(sessions_mutex_);
  for (const auto& [surface, handle] : sessions_) handle.request_shutdown();
}

std::shared_ptr<TerminalService> new_terminal_service(std::size_t scrollback_limit) {
  return std::make_shared<TerminalService>(scrollback_limit);
}

std::shared_ptr<TerminalService> default_terminal_service() {
  return new_terminal_service(kDefaultScrollbackLimit);
}

}  // namespace zelk::terminal
