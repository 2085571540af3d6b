#include "host/forwarding_floor.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/pty.h"
#include "runtime/thread_name.h"
#include "support/write_all.h"
#include "text/base64.h"

namespace zelk::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The terminal's output on its way from the reading thread to the encoding one.
struct Handover {
  std::mutex mutex;
  std::string pending;
  bool reading_done = false;
};

void encode_and_write(Handover& handover, int pipe_in) {
  runtime::name_this_thread("floor-encode");
  std::string taken, line;
  for (bool last = false; !last;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
      std::lock_guard lock(handover.mutex);
      taken.swap(handover.pending);
      last = handover.reading_done;  // everything read is in `taken` now
    }
    if (taken.empty()) continue;
    line.clear();
    text::base64_encode_append(taken, line);
    line.push_back('\n');
    write_all(pipe_in, line, "floor: write to pipe failed");
    taken.clear();
  }
  ::close(pipe_in);
}

struct PipeTimes {
  Clock::time_point first;  // the first bytes read
  Clock::time_point last;   // the last bytes read, once the pipe has ended
};

PipeTimes read_to_end(int pipe_out) {
  runtime::name_this_thread("floor-front");
  std::string buffer(1 << 20, '\0');
  PipeTimes times{Clock::time_point{}, Clock::now()};
  while (::read(pipe_out, buffer.data(), buffer.size()) > 0) {
    times.last = Clock::now();
    if (times.first == Clock::time_point{}) times.first = times.last;
  }
  return times;
}

// Reads the terminal to its end, handing over every read: the bytes read, or nullopt when
// the terminal could not be started.
std::optional<std::size_t> read_terminal(const std::vector<std::string>& shell_args,
                                         Handover& handover) {
  auto pty = platform::Pty::spawn({"/bin/sh", shell_args, std::nullopt, {}, 120, 40});
  if (!pty) return std::nullopt;
  std::vector<char> buffer(32768);
  std::size_t seen = 0;
  for (;;) {
    const auto r = pty->read(buffer);
    if (r.status == platform::PtyRead::Status::Data) {
      seen += r.size;
      std::lock_guard lock(handover.mutex);
      handover.pending.append(buffer.data(), r.size);
    } else if (r.status == platform::PtyRead::Status::WouldBlock) {
      pty->wait(false, nullptr, std::nullopt);
    } else {
      return seen;
    }
  }
}

}  // namespace

FloorRun forwarding_floor_run(const std::vector<std::string>& shell_args, std::size_t bytes) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("floor: pipe");
  ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);  // as the host widens its standard output
  Handover handover;
  PipeTimes lines;
  std::thread front([&] { lines = read_to_end(pipe_fds[0]); });
  std::thread encoder([&] { encode_and_write(handover, pipe_fds[1]); });

  const auto start = Clock::now();
  const std::optional<std::size_t> seen = read_terminal(shell_args, handover);
  {
    std::lock_guard lock(handover.mutex);
    handover.reading_done = true;
  }
  encoder.join();
  front.join();
  ::close(pipe_fds[0]);
  if (!seen) throw std::runtime_error("floor: pty spawn failed");
  if (*seen != bytes) throw std::runtime_error("floor: output incomplete");
  const double mib = static_cast<double>(bytes) / (1 << 20);
  return {mib / std::chrono::duration<double>(lines.last - start).count(),
          mib / std::chrono::duration<double>(lines.last - lines.first).count()};
}

}  // namespace zelk::bench
