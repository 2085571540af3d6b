#include "runtime/stdout_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <vector>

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

// Writes every byte of `parts`. A pipe may take them in pieces; no one else writes until
// they are all out.
void write_all(int fd, std::span<iovec> parts) {
  while (!parts.empty()) {
    const ssize_t n = ::writev(fd, parts.data(), static_cast<int>(parts.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader is gone: nothing useful to do with the error
    }
    auto done = static_cast<std::size_t>(n);
    while (!parts.empty() && done >= parts.front().iov_len) {
      done -= parts.front().iov_len;
      parts = parts.subspan(1);
    }
    if (!parts.empty()) {
      parts.front().iov_base = static_cast<char*>(parts.front().iov_base) + done;
      parts.front().iov_len -= done;
    }
  }
}

void write_all(int fd, std::string& bytes) {
  iovec part{bytes.data(), bytes.size()};
  write_all(fd, std::span(&part, 1));
}

// The parts, and a line end when `end_line`, straight from the caller's buffers.
void write_now(int fd, std::span<const std::string_view> parts, bool end_line) {
  static char newline = '\n';
  constexpr std::size_t kInline = 8;
  const std::size_t count = parts.size() + (end_line ? 1 : 0);
  iovec inline_vecs[kInline];
  std::vector<iovec> more;
  iovec* first = inline_vecs;
  if (count > kInline) {
    more.resize(count);
    first = more.data();
  }
  const std::span<iovec> vecs(first, count);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    vecs[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
  }
  if (end_line) vecs.back() = {&newline, 1};
  write_all(fd, vecs);
}

// Whole lines: the parts joined, ended by "\n" when `end_line` (else they end in one).
void write_text(std::span<const std::string_view> parts, bool end_line) {
  Output& out = output();
  std::unique_lock lock(out.mutex);
  out.changed.wait(lock, [&] { return !out.writer_active || out.waiting.size() < kMaxWaiting; });
  if (out.writer_active) {
    // Another thread is writing: it takes these lines with its next write, together with
    // every other line that came meanwhile, so a burst of lines costs one system call.
    for (std::string_view part : parts) out.waiting.append(part);
    if (end_line) out.waiting.push_back('\n');
    return;
  }
  // Nobody is writing, so nothing waits either: the lines leave from the caller's buffers
  // rather than being copied first.
  out.writer_active = true;
  const int fd = out.fd;
  lock.unlock();
  write_now(fd, parts, end_line);
  lock.lock();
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

}  // namespace

void write_line(std::string_view line) {
  write_line_parts(std::span(&line, 1));
}

void write_line_parts(std::span<const std::string_view> parts) {
  write_text(parts, true);
}

void write_lines(std::string_view lines) {
  if (!lines.empty()) write_text(std::span(&lines, 1), false);
}

void flush_output() {
  Output& out = output();
  std::unique_lock lock(out.mutex);
  out.changed.wait(lock, [&] { return !out.writer_active; });
}

void release_output_buffers() {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  // The writer touches `writing` without the lock, but only while it is active.
  if (out.writer_active) return;
  std::string().swap(out.waiting);
  std::string().swap(out.writing);
}

void widen_output_pipe() {
  struct stat st {};
  if (::fstat(output().fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  // A user over the system's soft limit of pipe memory is refused the larger size; fall
  // back step by step and keep the default when none fits.
  for (int size = 1 << 20; size > 65536; size /= 2) {
    if (::fcntl(output().fd, F_SETPIPE_SZ, size) >= 0) return;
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
  std::unique_lock lock(out.mutex);
  out.changed.wait(lock, [&] { return !out.writer_active; });
  out.fd = fd;
}

}  // namespace zelk::runtime
