#include "runtime/stdout_writer.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace zelk::runtime {
namespace {

// Lines may wait this many bytes for the thread that is writing; past it a caller waits, so
// a front end that stops reading holds up its writers instead of growing our memory.
constexpr std::size_t kMaxWaiting = 1 << 20;

struct Output {
  std::mutex mutex;
  std::condition_variable changed;
  int fd = 1;
  std::string waiting;  // whole lines for the writer's next write
  std::string writing;  // the batch being written; only the writer touches it
  bool writer_active = false;
};

// Never destroyed: threads still writing while static destructors run at exit must find it.
Output& output() {
  static Output* out = new Output;
  return *out;
}

void write_all(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // A pipe may take a batch in pieces; no one else writes until it is all out.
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

}  // namespace

void write_line(std::string_view line) {
  Output& out = output();
  std::unique_lock lock(out.mutex);
  out.changed.wait(lock, [&] { return !out.writer_active || out.waiting.size() < kMaxWaiting; });
  out.waiting.append(line);
  out.waiting.push_back('\n');
  // Another thread is writing: it takes this line with its next write, together with every
  // other line that came meanwhile, so a burst of lines costs one system call.
  if (out.writer_active) return;
  out.writer_active = true;
  while (!out.waiting.empty()) {
    out.writing.swap(out.waiting);
    const int fd = out.fd;
    out.changed.notify_all();  // room for callers held by a full buffer
    lock.unlock();
    write_all(fd, out.writing);
    out.writing.clear();
    lock.lock();
  }
  out.writer_active = false;
  out.changed.notify_all();
}

void flush_output() {
  Output& out = output();
  std::unique_lock lock(out.mutex);
  out.changed.wait(lock, [&] { return !out.writer_active; });
}

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

void redirect_output_for_tests(int fd) {
  Output& out = output();
  std::unique_lock lock(out.mutex);
  out.changed.wait(lock, [&] { return !out.writer_active; });
  out.fd = fd;
}

}  // namespace zelk::runtime
