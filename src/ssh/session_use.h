#pragma once
// One operation on a connected session: the session lock for its whole span (refused once
// poisoned), blocking mode inside and the resting non-blocking mode again afterwards,
// whatever happens; and the job frame that turns an operation ending by an exception into
// the "Task join error: " kind instead of taking the request down.
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "ssh/error.h"
#include "ssh/session_state.h"

namespace zelk::ssh {

// Marks a lock poisoned when its holder leaves by an exception.
class PoisonOnThrow {
 public:
  explicit PoisonOnThrow(bool& poisoned)
      : poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
  ~PoisonOnThrow() {
    if (std::uncaught_exceptions() > exceptions_) poisoned_ = true;
  }
  PoisonOnThrow(const PoisonOnThrow&) = delete;
  PoisonOnThrow& operator=(const PoisonOnThrow&) = delete;

 private:
  bool& poisoned_;
  int exceptions_;
};

// Runs `body(LIBSSH2_SESSION*)`, which answers an SshResult, under the session lock in
// blocking mode.
template <typename Body>
auto with_blocking_session(const SshSession& session, Body&& body)
    -> decltype(body(static_cast<LIBSSH2_SESSION*>(nullptr))) {
  auto& shared = session.shared();
  std::lock_guard lock(shared.lock);
  if (shared.poisoned) return std::unexpected(SshError::internal("SSH session lock poisoned"));
  PoisonOnThrow poison(shared.poisoned);
  BlockingSpan blocking(shared.session);
  return std::forward<Body>(body)(shared.session);
}

// Writes all of `data` through `write` (a libssh2 write: bytes taken or a negative code),
// continuing after partial writes; a write interrupted before it took anything is made
// again, one that takes nothing fails with "failed to write whole buffer", and any other
// failure with `failure_text()`, each of the "IO error: " kind.
template <typename Write, typename FailureText>
SshResult<void> write_whole_buffer(std::string_view data, Write&& write,
                                   FailureText&& failure_text) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t wrote = write(data.data() + sent, data.size() - sent);
    if (wrote == LIBSSH2_ERROR_EAGAIN) continue;
    if (wrote == 0) return std::unexpected(SshError::io_text("failed to write whole buffer"));
    if (wrote < 0) return std::unexpected(SshError::io_text(failure_text()));
    sent += static_cast<std::size_t>(wrote);
  }
  return {};
}

// Runs one operation as a job: its own result, or the Join kind when it threw.
template <typename Job>
auto run_ssh_job(Job&& job) -> decltype(job()) {
  try {
    return std::forward<Job>(job)();
  } catch (const std::exception& e) {
    return std::unexpected(SshError::join(e.what()));
  } catch (...) {
    return std::unexpected(SshError::join("the job ended abnormally"));
  }
}

}  // namespace zelk::ssh
