#include "terminal/session.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <variant>
#include <vector>

#include "runtime/allocator.h"
#include "runtime/logging.h"
#include "runtime/task_pool.h"
#include "runtime/thread_name.h"
#include "terminal/chunk_pool.h"

namespace zelk::terminal {
namespace {

// How long the end of a session waits for the rest of its output once the shell has
// gone: what it wrote last may still be on its way through the terminal.
constexpr std::chrono::milliseconds kFinalOutputWait{1000};
// How long the end of the output waits for the shell to be reported as exited.
constexpr std::chrono::milliseconds kExitCodeWait{500};
// Chunks moved per pass, so that commands are served between them under a flood.
constexpr int kChunksPerPass = 8;
// Room below which a chunk is not read into any further. A read under a flood brings about
// 5 KiB; one asked for less stops short and leaves the rest for another read.
constexpr std::size_t kMinReadRoom = 8 * 1024;

using Clock = std::chrono::steady_clock;


}  // namespace

struct QueuedWrite {
  std::string bytes;
  runtime::Later<WriteAnswer> reply;
};
struct QueuedResize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  runtime::Later<ResizeAnswer> reply;
};
struct QueuedCommand {
  std::variant<QueuedWrite, QueuedResize> command;
  Clock::time_point deadline;  // its answer is a time-out from then on
};

namespace {

const char* dropped_text(const QueuedCommand& queued) {
  return std::holds_alternative<QueuedWrite>(queued.command) ? "terminal write response dropped"
                                                             : "terminal resize response dropped";
}

// Answers each command with its dropped error: the session ends without carrying them out.
// What the queue held goes back to the system at once: a terminal that read nothing may have
// held its whole bound, and the allocator would keep it for the next burst. The release runs
// every release hook and trims every arena, so it runs on a pool job, not on the terminal's
// thread, whose end (and the kill waiting for it) it would hold up; a pool that takes no job
// leaves it to the next quiet spell.
void drop_all(std::deque<QueuedCommand>& queue, std::size_t queued_bytes) {
  for (QueuedCommand& queued : queue) {
    auto error = std::unexpected(ConptyError::internal(dropped_text(queued)));
    std::visit([&](auto& command) { command.reply.set(error); }, queued.command);
  }
  std::deque<QueuedCommand>().swap(queue);
  constexpr std::size_t kWorthReleasing = 1 << 20;
  if (queued_bytes < kWorthReleasing) return;
  try {
    (void)runtime::shared_pool().spawn(runtime::release_free_memory);
  } catch (const std::exception&) {
  }
}

}  // namespace

struct CommandQueue {
  platform::Waker waker;
  std::atomic<bool> shutdown{false};
  std::mutex failure_mutex;
  std::optional<std::string> failure;

  // Guards what follows. A write from another thread goes straight into the terminal under it,
  // and only while the queue is empty: otherwise it would overtake what is queued.
  std::mutex mutex;
  std::deque<QueuedCommand> queue;  // writes and resizes in the order they were read
  std::size_t queued_bytes = 0;     // of the queued writes, each counted until it is done
  // A write was refused for the bound: every later one is too, until the queue has drained,
  // so the bytes that did not go in are exactly those of the refused writes.
  bool refusing = false;
  platform::Pty* pty = nullptr;  // set while the actor runs, cleared as it ends
  bool closed = false;              // the session is ending: new commands fail at once
  bool released = false;            // the handle's last copy is gone
  std::optional<std::promise<void>> stop;
  // When the actor looks at the queue again by itself: at the time-out it waits for.
  Clock::time_point actor_looks_by = Clock::time_point::max();

  // The most bytes queued writes may hold; set once, before the actor starts.
  std::size_t max_queued_bytes = kMaxQueuedInput;

  void wake() const { waker.wake(); }

  // Called with the lock held, before any byte of a write goes in: whether it would pass the
  // bound, counting the whole write as queued.
  bool refuses(std::size_t size) {
    if (refusing) return true;
    if (queued_bytes + size <= max_queued_bytes) return false;
    // Into an empty queue nothing earlier is left out, so nothing later need be refused.
    refusing = !queue.empty();
    return true;
  }

  // Called with the lock held as the front command is done.
  void pop_front() {
    if (auto* write = std::get_if<QueuedWrite>(&queue.front().command)) {
      queued_bytes -= write->bytes.size();
    }
    queue.pop_front();
    if (queue.empty()) refusing = false;
  }

  // Called with the lock held: queues a command, and answers whether the actor must be woken
  // for it. Behind another command it need not be, unless its time-out comes first: the actor
  // is at work on the queue or waits for the terminal to take the front write.
  bool enqueue(QueuedCommand command) {
    const bool wake_actor = queue.empty() || command.deadline < actor_looks_by;
    queue.push_back(std::move(command));
    return wake_actor;
  }

  // Refuses further commands and answers those queued with their dropped error, after the
  // lock. A stop that came meanwhile is let go: the session has ended all the same.
  void close() {
    std::deque<QueuedCommand> left;
    std::size_t left_bytes = 0;
    {
      std::lock_guard lock(mutex);
      pty = nullptr;
      closed = true;
      stop.reset();
      left.swap(queue);
      left_bytes = std::exchange(queued_bytes, 0);
      refusing = false;
    }
    drop_all(left, left_bytes);
  }
};

struct InfoCell {
  mutable std::shared_mutex mutex;
  SessionInfo info;
};

struct ScrollbackCell {
  ScrollbackCell(std::size_t limit, std::string_view seed, bool truncated)
      : scrollback(limit, seed, truncated) {}
  mutable std::mutex mutex;
  Scrollback scrollback;
};

struct ActorState {
  text::Uuid surface;
  PtySession session;
  TerminalEvents events;
  std::shared_ptr<CommandQueue> commands;
  std::shared_ptr<InfoCell> info;
  std::shared_ptr<ScrollbackCell> scrollback;
  std::shared_ptr<const TerminalHooks> hooks;
  std::shared_ptr<const AfterOutput> after_output;
};

namespace {

class Actor {
 public:
  explicit Actor(ActorState state)
      : s_(std::move(state)), buffer_(std::make_unique_for_overwrite<char[]>(kOutputChunkBytes)) {
    std::lock_guard lock(s_.commands->mutex);
    s_.commands->pty = &pty();
  }

  void run() {
    for (;;) {
      const Wanted wanted = look_at_queue();
      auto ready = pty().wait(wanted.write, &s_.commands->waker, wanted.timeout);
      if (ready.woken) s_.commands->waker.drain();

      if (s_.commands->shutdown.load()) return end_after_stop(nullptr);
      std::optional<std::promise<void>> stop;
      bool released = false;
      {
        std::lock_guard lock(s_.commands->mutex);
        stop.swap(s_.commands->stop);
        released = s_.commands->released;
      }
      if (stop) return end_after_stop(&*stop);
      // Only the handle's last copy going ends a running session without a stop.
      if (released) return end_silently();

      serve_queue();
      time_out_waits();
      if (ready.readable && !pump_output(kChunksPerPass)) return;
      if (ready.child_exited) return end_after_child_exit();
    }
  }

  ~Actor() { finish(); }

 private:
  platform::Pty& pty() { return s_.session.pty; }
  SessionInfo& info() { return s_.session.info; }

  void publish_info() {
    std::unique_lock lock(s_.info->mutex);
    s_.info->info = info();
  }

  struct Wanted {
    bool write = false;  // the front command is a write the terminal has not taken yet
    std::optional<std::chrono::milliseconds> timeout;  // until the next answer's time-out
  };

  Wanted look_at_queue() {
    std::lock_guard lock(s_.commands->mutex);
    const auto& queue = s_.commands->queue;
    Wanted wanted;
    wanted.write = !queue.empty() && std::holds_alternative<QueuedWrite>(queue.front().command);
    s_.commands->actor_looks_by = Clock::time_point::max();
    if (timed_out_ < queue.size()) {
      s_.commands->actor_looks_by = queue[timed_out_].deadline;
      const auto left = queue[timed_out_].deadline - Clock::now();
      // Rounded up, so that the wait never ends just short of the time-out.
      wanted.timeout = std::max(std::chrono::ceil<std::chrono::milliseconds>(left),
                                std::chrono::milliseconds(0));
    }
    return wanted;
  }

  // The command at the front of the queue. Only this thread takes commands off it and others
  // only add behind, so the front stays in place (a deque keeps its elements where they are)
  // and is carried out without the lock: a write from another thread meanwhile finds the queue
  // taken and queues behind it, and none waits while a long paste goes in.
  QueuedCommand* front() {
    std::lock_guard lock(s_.commands->mutex);
    return s_.commands->queue.empty() ? nullptr : &s_.commands->queue.front();
  }

  // Takes the front command off the queue once it is done; its answer goes out after.
  void pop_front() {
    std::lock_guard lock(s_.commands->mutex);
    s_.commands->pop_front();
    if (timed_out_ > 0) --timed_out_;
    written_ = 0;
  }

  void command_done() {
    if (s_.hooks && s_.hooks->command_done) s_.hooks->command_done(s_.surface);
  }

  // Writes and resizes are carried out in the order they were queued. A write the shell is not
  // reading yet waits here without holding up output, stop or shutdown.
  void serve_queue() {
    while (QueuedCommand* queued = front()) {
      if (auto* resize = std::get_if<QueuedResize>(&queued->command)) {
        auto resized = apply_resize(resize->cols, resize->rows);
        auto reply = resize->reply;
        pop_front();
        reply.set(std::move(resized));
        command_done();
        continue;
      }
      auto& write = std::get<QueuedWrite>(queued->command);
      std::optional<std::string> error;
      while (written_ < write.bytes.size()) {
        auto r = pty().write(std::string_view(write.bytes).substr(written_));
        if (r.status == platform::PtyWrite::Status::WouldBlock) return;
        if (r.status == platform::PtyWrite::Status::Error) {
          error = r.error;
          break;
        }
        written_ += r.size;
      }
      auto reply = write.reply;
      pop_front();
      if (error) {
        reply.set(std::unexpected(ConptyError::internal("I/O error: " + *error)));
      } else {
        reply.set({});
      }
      command_done();
    }
  }

  // Answers the commands whose time-out has passed; they stay queued, in their place.
  void time_out_waits() {
    std::unique_lock lock(s_.commands->mutex);
    auto& queue = s_.commands->queue;
    const auto now = Clock::now();
    std::vector<runtime::Later<WriteAnswer>> writes;
    std::vector<runtime::Later<ResizeAnswer>> resizes;
    for (; timed_out_ < queue.size() && queue[timed_out_].deadline <= now; ++timed_out_) {
      auto& command = queue[timed_out_].command;
      if (auto* write = std::get_if<QueuedWrite>(&command)) {
        writes.push_back(write->reply);
      } else {
        resizes.push_back(std::get<QueuedResize>(command).reply);
      }
    }
    lock.unlock();
    for (auto& reply : writes) {
      reply.set(std::unexpected(
          ConptyError::internal("terminal write timed out; the input stays queued")));
    }
    for (auto& reply : resizes) {
      reply.set(
          std::unexpected(ConptyError::internal("terminal resize timed out behind queued input")));
    }
  }

  ResizeAnswer apply_resize(std::uint16_t cols, std::uint16_t rows) {
    if (cols == info().cols && rows == info().rows) return false;
    if (auto r = pty().resize(cols, rows); !r) {
      return std::unexpected(ConptyError::internal("I/O error: " + r.error()));
    }
    info().cols = cols;
    info().rows = rows;
    terminal_session_log()->debug("PTY resized cols={} rows={}", cols, rows);
    publish_info();
    return true;
  }

  // Moves up to `max_chunks` chunks of output; false once the session has ended. The
  // terminal hands over a few KiB per read, so reads are gathered into one chunk while
  // more is ready: fewer, fuller events under a flood.
  bool pump_output(int max_chunks) {
    for (int i = 0; i < max_chunks; ++i) {
      platform::PtyRead r;
      // Reads gather in the actor's own buffer, which stays in cache: the terminal hands a
      // read its output in 64-byte pieces, and written straight into storage last touched
      // milliseconds ago by other threads, each piece would wait for its memory (a 64 MiB
      // flood reached the front end about 1.5 % later). A chunk with less room than a read
      // usually brings goes out as it is: filling its last bytes would cost a read of its
      // own.
      std::size_t filled = 0;
      while (kOutputChunkBytes - filled >= kMinReadRoom) {
        r = pty().read(std::span<char>(buffer_.get() + filled, kOutputChunkBytes - filled));
        if (r.status != platform::PtyRead::Status::Data) break;
        filled += r.size;
      }
      if (filled > 0) deliver(std::string_view(buffer_.get(), filled));
      switch (r.status) {
        case platform::PtyRead::Status::Data:
          break;  // the chunk is full enough; there may be more
        case platform::PtyRead::Status::WouldBlock:
          return true;
        case platform::PtyRead::Status::End:
          end_after_output_end();
          return false;
        case platform::PtyRead::Status::Error:
          end_after_read_error(r.error);
          return false;
      }
    }
    return true;
  }

  // The output is copied once, into storage of its own. A small chunk (a keystroke's echo,
  // or what one wake-up brings under a flood) gets storage of its own size: the event ring
  // holds hundreds of chunks, and each would otherwise keep a whole chunk's room.
  void deliver(std::string_view bytes) {
    std::shared_ptr<const std::string> data = bytes.size() < kOutputChunkBytes / 2
                                                  ? std::make_shared<const std::string>(bytes)
                                                  : share_pooled_copy(bytes, kOutputChunkBytes);
    std::uint64_t offset;
    {
      std::lock_guard lock(s_.scrollback->mutex);
      offset = s_.scrollback->scrollback.end_offset();
      s_.scrollback->scrollback.append(data);
    }
    s_.events.send(OutputEvent{s_.surface, std::move(data), offset});
    if (s_.after_output) (*s_.after_output)(bytes.size());
  }

  // The shell's exit code once it has ended.
  std::optional<std::int32_t> exit_code(std::optional<std::chrono::milliseconds> wait) {
    auto status = wait ? pty().wait_exit(*wait) : pty().try_wait();
    if (!status || !status->has_value()) return std::nullopt;
    return static_cast<std::int32_t>(**status);
  }

  // Every end of a session is recorded here: the final info is published before anyone is
  // told (a stop's reply, then the Exit event), so whoever hears of the end reads it. An
  // I/O error says nothing certain about the shell, so its status is left as it was.
  void record_end(std::optional<std::int32_t> code, std::optional<std::string> error, bool expected,
                  std::promise<void>* reply = nullptr) {
    if (!error) {
      info().running = false;
      info().exit_code = code;
    }
    info().error = error;
    publish_info();
    if (reply) reply->set_value();
    s_.events.send(ExitEvent{s_.surface, info().session_id, code, std::move(error), expected});
  }

  void end_after_output_end() {
    finish();
    record_end(exit_code(kExitCodeWait), std::nullopt, false);
  }

  void end_after_read_error(const std::string& error) {
    finish();
    record_end(exit_code(std::nullopt), "I/O error: " + error, false);
  }

  // The shell is gone. What it left running in its session goes too (as the end of a
  // session always does); then the rest of the output is collected before the Exit.
  void end_after_child_exit() {
    finish();
    auto code = exit_code(std::nullopt);
    pty().terminate();
    const auto until = std::chrono::steady_clock::now() + kFinalOutputWait;
    for (;;) {
      auto r = pty().read(std::span<char>(buffer_.get(), kOutputChunkBytes));
      if (r.status == platform::PtyRead::Status::Data) {
        deliver(std::string_view(buffer_.get(), r.size));
        continue;
      }
      if (r.status != platform::PtyRead::Status::WouldBlock) break;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pty().wait(false, nullptr, left);
    }
    record_end(code, std::nullopt, false);
  }

  void terminate_session() {
    if (info().running) {
      pty().terminate();
      info().running = false;
      info().exit_code = 0;
    }
    terminal_session_log()->info("PTY session terminated session_id={}", info().session_id.to_string());
  }

  // A stop or a shutdown: queued writes and resizes are answered with their dropped error.
  void end_after_stop(std::promise<void>* reply) {
    finish();
    terminate_session();
    record_end(0, std::nullopt, true, reply);
  }

  void end_silently() {
    finish();
    terminate_session();
  }

  // Once the session is ending, new commands fail at once ("terminal session has exited")
  // and queued ones are answered with their dropped error; so nobody who has seen the Exit
  // event can still get a command in. A stop that came meanwhile is dropped too: the session
  // has ended all the same.
  void finish() {
    if (finished_) return;
    finished_ = true;
    if (s_.hooks && s_.hooks->queue_closing) s_.hooks->queue_closing(s_.surface);
    // Closed under the lock that a write from another thread holds, so nothing reaches the
    // terminal once its end has begun.
    s_.commands->close();
    timed_out_ = 0;
  }

  ActorState s_;
  std::unique_ptr<char[]> buffer_;
  std::size_t written_ = 0;    // bytes of the front write already taken by the terminal
  std::size_t timed_out_ = 0;  // commands at the front whose time-out has been answered
  bool finished_ = false;
};

void run_actor(ActorState state) {
  runtime::name_this_thread("zelk-terminal");
  auto commands = state.commands;
  try {
    Actor actor(std::move(state));
    actor.run();
  } catch (const std::exception& e) {
    std::lock_guard lock(commands->failure_mutex);
    commands->failure = e.what();
  } catch (...) {
    std::lock_guard lock(commands->failure_mutex);
    commands->failure = "unknown exception";
  }
  // An actor that failed before it could end the session still refuses what comes.
  commands->close();
}

}  // namespace

struct SessionShared {
  std::shared_ptr<CommandQueue> commands;
  std::shared_ptr<InfoCell> info;
  std::shared_ptr<ScrollbackCell> scrollback;
  std::mutex task_mutex;
  std::optional<ActorState> pending;  // until start()
  std::thread task;

  ~SessionShared() {
    // The last handle is gone: the actor ends the session without an event. A never-started
    // session ends with `pending`, and what was queued for it is answered here.
    {
      std::lock_guard lock(commands->mutex);
      commands->released = true;
    }
    commands->wake();
    if (task.joinable()) task.join();
    commands->close();
  }
};

namespace {

ConptyError exited() {
  return ConptyError::internal("terminal session has exited");
}

ConptyError not_reading() {
  return ConptyError::internal(
      "terminal is not reading its input; writes are refused until the queued input has gone in");
}

}  // namespace

runtime::NowOrLater<WriteAnswer> SessionHandle::write(std::string_view bytes,
                                                      std::chrono::milliseconds wait) const {
  CommandQueue& commands = *shared_->commands;
  std::unique_lock lock(commands.mutex);
  if (commands.closed) return WriteAnswer(std::unexpected(exited()));
  if (commands.refuses(bytes.size())) return WriteAnswer(std::unexpected(not_reading()));
  if (commands.queue.empty() && commands.pty) {
    while (!bytes.empty()) {
      const platform::PtyWrite r = commands.pty->write(bytes);
      if (r.status == platform::PtyWrite::Status::Error) {
        return WriteAnswer(std::unexpected(ConptyError::internal("I/O error: " + r.error)));
      }
      if (r.status == platform::PtyWrite::Status::WouldBlock) break;
      bytes.remove_prefix(r.size);
    }
    if (bytes.empty()) return WriteAnswer();
  }
  // The terminal is full, or commands are queued before this one: the rest waits in its place.
  QueuedWrite queued{std::string(bytes), {}};
  runtime::Later<WriteAnswer> reply = queued.reply;
  commands.queued_bytes += bytes.size();
  const bool wake = commands.enqueue({std::move(queued), Clock::now() + wait});
  lock.unlock();
  if (wake) commands.wake();
  return reply;
}

runtime::NowOrLater<ResizeAnswer> SessionHandle::resize(std::uint16_t cols, std::uint16_t rows,
                                                        std::chrono::milliseconds wait) const {
  CommandQueue& commands = *shared_->commands;
  std::unique_lock lock(commands.mutex);
  if (commands.closed) return ResizeAnswer(std::unexpected(exited()));
  QueuedResize queued{cols, rows, {}};
  runtime::Later<ResizeAnswer> reply = queued.reply;
  const bool wake = commands.enqueue({std::move(queued), Clock::now() + wait});
  lock.unlock();
  if (wake) commands.wake();
  return reply;
}

std::optional<std::future<void>> SessionHandle::stop() const {
  CommandQueue& commands = *shared_->commands;
  std::future<void> ended;
  {
    std::lock_guard lock(commands.mutex);
    if (commands.closed) return std::nullopt;
    // A stop is never queued behind writes: the session ends with it.
    ended = commands.stop.emplace().get_future();
  }
  commands.wake();
  return ended;
}

void SessionHandle::request_shutdown() const {
  shared_->commands->shutdown.store(true);
  shared_->commands->wake();
}

SessionInfo SessionHandle::info() const {
  std::shared_lock lock(shared_->info->mutex);
  return shared_->info->info;
}

void SessionHandle::set_exit(std::optional<std::int32_t> exit_code,
                             std::optional<std::string> error) const {
  std::unique_lock lock(shared_->info->mutex);
  shared_->info->info.running = false;
  shared_->info->info.exit_code = exit_code;
  shared_->info->info.error = std::move(error);
}

ScrollbackChunk SessionHandle::read_range(std::optional<std::uint64_t> start,
                                          std::optional<std::uint64_t> max_bytes) const {
  std::lock_guard lock(shared_->scrollback->mutex);
  return shared_->scrollback->scrollback.read_range(start, max_bytes);
}

ScrollbackChunk SessionHandle::read_tail(std::uint64_t max_bytes) const {
  std::lock_guard lock(shared_->scrollback->mutex);
  return shared_->scrollback->scrollback.read_tail(max_bytes);
}

int SessionHandle::wake_error() const {
  return shared_->commands->waker.error();
}

void SessionHandle::start() const {
  std::lock_guard lock(shared_->task_mutex);
  if (!shared_->pending) return;
  ActorState state = std::move(*shared_->pending);
  shared_->pending.reset();
  shared_->task = std::thread(run_actor, std::move(state));
}

std::optional<std::string> SessionHandle::join() const {
  std::thread task;
  {
    std::lock_guard lock(shared_->task_mutex);
    task = std::move(shared_->task);
    // A session that never ran has nothing to wait for but its shell.
    shared_->pending.reset();
  }
  if (task.joinable()) task.join();
  std::lock_guard lock(shared_->commands->failure_mutex);
  return shared_->commands->failure;
}

SessionHandle create_session_actor(const text::Uuid& surface_id, PtySession session,
                                   TerminalEvents events, std::size_t scrollback_limit,
                                   std::string_view seed, bool seed_truncated,
                                   std::shared_ptr<const TerminalHooks> hooks,
                                   std::shared_ptr<const AfterOutput> after_output,
                                   std::size_t max_queued_input) {
  auto shared = std::make_shared<SessionShared>();
  shared->commands = std::make_shared<CommandQueue>();
  shared->commands->max_queued_bytes = max_queued_input;
  shared->info = std::make_shared<InfoCell>();
  shared->info->info = session.info;
  shared->scrollback = std::make_shared<ScrollbackCell>(scrollback_limit, seed, seed_truncated);
  shared->pending.emplace(ActorState{surface_id, std::move(session), std::move(events),
                                     shared->commands, shared->info, shared->scrollback,
                                     std::move(hooks), std::move(after_output)});
  SessionHandle handle;
  handle.shared_ = std::move(shared);
  return handle;
}

}  // namespace zelk::terminal
