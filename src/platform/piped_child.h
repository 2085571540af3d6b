#pragma once
// A program the host talks to over its standard streams: standard input, output and error
// are three pipes, and it runs in a process group of its own. Its standard error is read and
// dropped while the host waits on it, so a chatty program never stalls on a full pipe.
// Dropping the handle kills that group and reaps the program, on every path.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/unique_fd.h"

namespace zelk::runtime {
class CancellationToken;
}

namespace zelk::platform {

// Why a read or write gave up.
struct PipeIoFailure {
  enum class Kind { Deadline, Cancelled, Error };
  Kind kind = Kind::Error;
  int error = 0;  // the errno value, with Error
};

struct PipedChildSpec {
  std::string program;  // a name without "/" is searched on the host's PATH
  std::vector<std::string> args{};
  std::vector<EnvChange> env{};  // changes to the host's environment
  std::optional<std::string> cwd{};
};

class PipedChild {
 public:
  // The failure's errno value (the program missing, the folder missing, no descriptors).
  static std::expected<PipedChild, int> start(const PipedChildSpec& spec);

  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&& other) noexcept;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild() { stop(); }

  int pid() const { return pid_; }

  // Writes all of `bytes` to standard input, waiting for room until `deadline` or until
  // `cancel` fires.
  std::expected<void, PipeIoFailure> write_all(std::string_view bytes,
                                               std::chrono::steady_clock::time_point deadline,
                                               const runtime::CancellationToken* cancel);
  // Reads what standard output has first, at most `capacity` bytes, waiting until `deadline`
  // or until `cancel` fires: the count read, 0 at its end.
  std::expected<std::size_t, PipeIoFailure> read_some(
      char* into, std::size_t capacity, std::chrono::steady_clock::time_point deadline,
      const runtime::CancellationToken* cancel);

  // Closes standard input, so the program sees the end of its input.
  void close_input() { in_.reset(); }

  // Closes the pipes, kills the process group at once and reaps the program.
  void stop();

 private:
  PipedChild(UniqueFd in, UniqueFd out, UniqueFd err, int pid)
      : in_(std::move(in)), out_(std::move(out)), err_(std::move(err)), pid_(pid) {}
  // Waits until `fd` is ready for `events`, dropping standard error meanwhile.
  std::expected<void, PipeIoFailure> wait_ready(int fd, short events,
                                                std::chrono::steady_clock::time_point deadline,
                                                const runtime::CancellationToken* cancel);
  void drop_error_output();

  UniqueFd in_;
  UniqueFd out_;
  UniqueFd err_;
  int pid_ = -1;
};

}  // namespace zelk::platform
