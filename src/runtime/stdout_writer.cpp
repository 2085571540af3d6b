#include "runtime/stdout_writer.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace zelk::runtime {
namespace {

struct Output {
  std::mutex mutex;
  int fd = 1;
};

// Never destroyed: threads still writing while static destructors run at exit must find it.
Output& output() {
  static Output* out = new Output;
  return *out;
}

}  // namespace

void write_line(std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');

  Output& out = output();
  std::lock_guard lock(out.mutex);
  const int fd = out.fd;
  const char* p = buffer.data();
  std::size_t left = buffer.size();
  // A pipe takes a long line in pieces; the lock keeps other lines out until it is whole.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader is gone: nothing useful to do with the error
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

void redirect_output_for_tests(int fd) {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  out.fd = fd;
}

}  // namespace zelk::runtime
