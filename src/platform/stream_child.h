#pragma once
// A program that talks to the host over one socket: its standard input and output are one
// end of a socket pair, its standard error is /dev/null (so it can never stall on a full
// pipe nobody reads), and it runs in a process group of its own. Dropping the handle kills
// that group and reaps the program, on every path.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/spawn.h"
#include "platform/unique_fd.h"

namespace zelk::runtime {
class CancellationToken;
}

namespace zelk::platform {

// Why a read or write on the socket gave up.
struct StreamIoFailure {
  enum class Kind { Deadline, Cancelled, Error };
  Kind kind = Kind::Error;
  int error = 0;  // the errno value, with Error
};

struct StreamChildSpec {
  std::string program;  // a name without "/" is searched on the host's PATH
  std::vector<std::string> args{};
  std::vector<EnvChange> env{};  // changes to the host's environment
  std::optional<std::string> cwd{};
};

class StreamChild {
 public:
  // The failure's errno value (the program missing, the folder missing, no descriptors).
  static std::expected<StreamChild, int> start(const StreamChildSpec& spec);

  StreamChild(StreamChild&& other) noexcept;
  StreamChild& operator=(StreamChild&& other) noexcept;
  StreamChild(const StreamChild&) = delete;
  StreamChild& operator=(const StreamChild&) = delete;
  ~StreamChild() { stop(); }

  // The host's end of the socket pair, close-on-exec.
  int socket() const { return socket_.get(); }
  int pid() const { return pid_; }

  // Writes all of `bytes`, waiting for room until `deadline` or until `cancel` fires.
  std::expected<void, StreamIoFailure> write_all(std::string_view bytes,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 const runtime::CancellationToken* cancel);
  // Reads what arrives first, at most `capacity` bytes, waiting until `deadline` or until
  // `cancel` fires: the count read, 0 at the end of the stream.
  std::expected<std::size_t, StreamIoFailure> read_some(
      char* into, std::size_t capacity, std::chrono::steady_clock::time_point deadline,
      const runtime::CancellationToken* cancel);
  // Closes the host's end, kills the process group at once and reaps the program.
  void stop();

 private:
  StreamChild(UniqueFd socket, int pid) : socket_(std::move(socket)), pid_(pid) {}

  UniqueFd socket_;
  int pid_ = -1;
};

}  // namespace zelk::platform
