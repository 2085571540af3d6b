#include "runtime/stdout_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zelk::runtime {
namespace {

// Lines may wait this many bytes for the writer; past it write_line's callers wait, so a
// front end that stops reading holds up its writers instead of growing our memory.
constexpr std::size_t kMaxWaiting = 1 << 20;

// A line this large is lent to the writer, its caller waiting until it is out, rather than
// copied: answers of many megabytes would otherwise be held twice.
constexpr std::size_t kMinLentLine = 64 * 1024;

// A line lent by a caller that waits until it is written.
struct LentLine {
  std::span<const std::string_view> parts;
  bool end_line = true;
};

struct Output {
  std::mutex mutex;
  std::condition_variable work;  // the writer's thread: lines to write
  std::condition_variable done;  // callers: room to wait, a lent line out, everything out
  int fd = 1;
  std::string waiting;  // whole lines for the writer's next write
  // A lent line and, in `ahead`, the lines that came before it: the writer writes them
  // together, before anything in `waiting`. `ahead` is empty while no line is lent.
  std::optional<LentLine> lent;
  std::string ahead;
  std::uint64_t lent_lines_written = 0;
  std::string writing;  // the batch being written; only the writer's thread touches it
  bool writing_batch = false;
  bool writer_asleep = false;
};

void run_writer(Output& out);

// Never destroyed: threads still writing while static destructors run at exit must find it.
// Its thread starts with it; a process that cannot start that one thread fails at its first
// line.
Output& output() {
  static Output* out = [] {
    auto* made = new Output;
    // It starts at the first line, which may come before the host blocks the signals it waits
    // for on threads of its own (a child's end, a stop): taking none keeps them for those.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    // Never joined: like the output itself it stays for the process's life.
    std::thread writer;
    try {
      writer = std::thread([made] { run_writer(*made); });
    } catch (...) {
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    writer.detach();
    return made;
  }();
  return *out;
}

// Writes every byte of `parts`. A pipe may take them in pieces; no one else writes until
// they are all out. An output the front end left non-blocking is waited on when full.
void write_all(int fd, std::span<iovec> parts) {
  while (!parts.empty()) {
    const ssize_t n = ::writev(fd, parts.data(), static_cast<int>(parts.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
      }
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

// `before`, then the parts with a line end when `end_line`, straight from their buffers.
void write_batch(int fd, const std::string& before, const LentLine* line) {
  static char newline = '\n';
  std::vector<iovec> vecs;
  if (line) vecs.reserve(line->parts.size() + 2);
  if (!before.empty()) vecs.push_back({const_cast<char*>(before.data()), before.size()});
  if (line) {
    for (std::string_view part : line->parts) {
      if (!part.empty()) vecs.push_back({const_cast<char*>(part.data()), part.size()});
    }
    if (line->end_line) vecs.push_back({&newline, 1});
  }
  // writev takes at most IOV_MAX parts at once; write_all goes on from where it stopped.
  std::span<iovec> all(vecs);
  while (!all.empty()) {
    const std::size_t count = std::min<std::size_t>(all.size(), IOV_MAX);
    write_all(fd, all.first(count));
    all = all.subspan(count);
  }
}

// The writer's own thread: takes what waits, writes it without the lock, and goes on until
// nothing does. It may wait for the front end; callers wait for it only where the lines
// waiting pass their bound, or for a line they lent.
void run_writer(Output& out) {
  std::unique_lock lock(out.mutex);
  for (;;) {
    while (!out.lent && out.waiting.empty()) {
      out.writer_asleep = true;
      out.work.wait(lock);
    }
    out.writer_asleep = false;
    const std::optional<LentLine> lent = out.lent;
    out.writing.swap(lent ? out.ahead : out.waiting);
    out.writing_batch = true;
    const int fd = out.fd;
    if (!lent) out.done.notify_all();  // room for callers held by a full buffer
    lock.unlock();
    write_batch(fd, out.writing, lent ? &*lent : nullptr);
    out.writing.clear();
    lock.lock();
    if (lent) {
      out.lent.reset();
      ++out.lent_lines_written;
    }
    out.writing_batch = false;
    out.done.notify_all();
  }
}

// Called with the lock held after lines were queued: wakes the writer if it sleeps, and
// releases the lock.
void wake_writer(Output& out, std::unique_lock<std::mutex>& lock) {
  const bool asleep = out.writer_asleep;
  out.writer_asleep = false;  // one wake is enough for everyone who queues meanwhile
  lock.unlock();
  if (asleep) out.work.notify_one();
}

std::size_t total_size(std::span<const std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  return size;
}

void append(Output& out, std::span<const std::string_view> parts, bool end_line) {
  for (std::string_view part : parts) out.waiting.append(part);
  if (end_line) out.waiting.push_back('\n');
}

// Called with the lock held: lends the line to the writer and waits until it is out.
void lend(Output& out, std::unique_lock<std::mutex>& lock, LentLine line) {
  out.done.wait(lock, [&] { return !out.lent; });
  out.ahead.swap(out.waiting);  // what came before it leaves before it
  out.lent = line;
  const std::uint64_t mine = out.lent_lines_written + 1;
  out.writer_asleep = false;
  out.work.notify_one();
  out.done.wait(lock, [&] { return out.lent_lines_written >= mine; });
}

// Whole lines: the parts joined, ended by "\n" when `end_line` (else they end in one).
void queue_text(std::span<const std::string_view> parts, bool end_line) {
  Output& out = output();
  std::unique_lock lock(out.mutex);
  out.done.wait(lock, [&] { return out.waiting.size() < kMaxWaiting; });
  if (total_size(parts) >= kMinLentLine) {
    lend(out, lock, {parts, end_line});
    return;
  }
  append(out, parts, end_line);
  wake_writer(out, lock);
}

// Called with the lock held: whether every line given so far is out.
bool all_written(const Output& out) {
  return out.waiting.empty() && !out.lent && !out.writing_batch;
}

}  // namespace

void write_line(std::string_view line) {
  write_line_parts(std::span(&line, 1));
}

void write_line_parts(std::span<const std::string_view> parts) {
  queue_text(parts, true);
}

void write_lines(std::string_view lines) {
  if (!lines.empty()) queue_text(std::span(&lines, 1), false);
}

void hand_line_over(std::string_view line) {
  Output& out = output();
  std::unique_lock lock(out.mutex);
  append(out, std::span(&line, 1), true);
  wake_writer(out, lock);
}

bool output_has_room(std::size_t bytes) {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  return out.waiting.size() + bytes <= kMaxWaiting;
}

void flush_output() {
  Output& out = output();
  std::unique_lock lock(out.mutex);
  out.done.wait(lock, [&] { return all_written(out); });
}

void release_output_buffers() {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  // The writer touches `writing` without the lock, but only while it writes a batch.
  if (!all_written(out)) return;
  std::string().swap(out.waiting);
  std::string().swap(out.ahead);
  std::string().swap(out.writing);
}

void widen_output_pipe() {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  struct stat st {};
  if (::fstat(out.fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  // A user over the system's soft limit of pipe memory is refused the larger size; fall
  // back step by step and keep the default when none fits.
  for (int size = 1 << 20; size > 65536; size /= 2) {
    if (::fcntl(out.fd, F_SETPIPE_SZ, size) >= 0) return;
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
  out.done.wait(lock, [&] { return all_written(out); });
  out.fd = fd;
}

}  // namespace zelk::runtime
