#include "runtime/stdout_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "runtime/task_pool.h"

namespace zelk::runtime {
namespace {

// Lines may wait this many bytes for the thread that is writing; past it a caller waits, so
// a front end that stops reading holds up its writers instead of growing our memory.
constexpr std::size_t kMaxWaiting = 1 << 20;

using Clock = std::chrono::steady_clock;

// How long a line left for a flush may wait at most. The flush queued behind the jobs waiting
// beside it usually comes far sooner; this bounds it where those jobs are slow and every
// worker is held (600 requests that each wait 50 ms once held lines for 16 s).
constexpr std::chrono::microseconds kDefaultLeftLineWait{1000};

struct Output {
  std::mutex mutex;
  std::condition_variable changed;
  int fd = 1;
  std::string waiting;  // whole lines for the writer's next write
  std::string writing;  // the batch being written; only the writer touches it
  bool writer_active = false;
  bool flush_queued = false;  // a flush of the lines left waiting is queued on the pool
  // Lines left for a flush, not behind a writer at work, leave by this time at the latest:
  // the flusher thread writes them then.
  std::optional<Clock::time_point> left_until;
  std::chrono::microseconds left_line_wait = kDefaultLeftLineWait;
  // The writer's own thread holds the writer's part, handed over by a caller that must not
  // wait, and writes until nothing is left.
  bool handed_over = false;
  std::condition_variable flusher_wake;
};

void run_output_thread(Output& out);

// Never destroyed: threads still writing while static destructors run at exit must find it.
// Its thread starts with it, so a line handed over later always has a thread to take it; a
// process that cannot start that one thread fails at its first line.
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
      writer = std::thread([made] { run_output_thread(*made); });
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

// A line that may wait and is small enough to copy waits while the pool that runs the caller
// has more jobs queued: a flood of quick requests then leaves in a write for many answers,
// where a write each would take most of its time.
constexpr std::size_t kMaxDeferredLine = 4096;
// Past this many bytes waiting, lines are written now rather than left for later.
constexpr std::size_t kMaxDeferred = 64 * 1024;

std::size_t total_size(std::span<const std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  return size;
}

void append(Output& out, std::span<const std::string_view> parts, bool end_line) {
  for (std::string_view part : parts) out.waiting.append(part);
  if (end_line) out.waiting.push_back('\n');
}

// A write up to this size leaves whole into a pipe with room for a write at all.
constexpr std::size_t kAtomicWrite = PIPE_BUF;

// Whether a write of up to kAtomicWrite bytes to `fd` returns without waiting for its reader.
bool takes_a_short_write_now(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0 && (p.revents & POLLERR) == 0;
}

// Called with the lock held and the writer's part taken: writes what waits until nothing
// does, or, with `at_once_only`, while it is short enough to leave without waiting. Answers
// whether nothing is left.
bool write_waiting_lines(Output& out, std::unique_lock<std::mutex>& lock, bool at_once_only) {
  while (!out.waiting.empty()) {
    if (at_once_only && (out.waiting.size() > kAtomicWrite || !takes_a_short_write_now(out.fd))) {
      return false;
    }
    // Whatever was left for a flush goes now; lines left after this get a flush of their own.
    out.flush_queued = false;
    out.left_until.reset();
    out.writing.swap(out.waiting);
    const int fd = out.fd;
    out.changed.notify_all();  // room for callers held by a full buffer
    lock.unlock();
    write_all(fd, out.writing);
    out.writing.clear();
    lock.lock();
  }
  return true;
}

// Called with the lock held and the writer's part taken: writes what waits until nothing
// does, then gives the part up.
void write_waiting(Output& out, std::unique_lock<std::mutex>& lock) {
  write_waiting_lines(out, lock, false);
  out.writer_active = false;
  out.changed.notify_all();
}

// Called with the lock held: writes the lines left waiting, unless a writer at work will.
void write_left_lines(Output& out, std::unique_lock<std::mutex>& lock) {
  if (out.writer_active || out.waiting.empty()) return;
  out.writer_active = true;
  write_waiting(out, lock);
}

// The flush a deferred line waits for. It runs behind the jobs that were queued when the
// line was left, so the line waits no longer than a request queued beside it waits to start.
void write_deferred_lines() {
  Output& out = output();
  std::unique_lock lock(out.mutex);
  write_left_lines(out, lock);
}

// The writer's own thread. It writes what a caller that must not wait handed over to it, and
// lines left for a flush once their time is up, whatever holds the flush queued for them. It
// writes like any caller, so it may wait for the front end; it never holds a line up.
void run_output_thread(Output& out) {
  std::unique_lock lock(out.mutex);
  for (;;) {
    if (out.handed_over) {
      out.handed_over = false;
      write_waiting(out, lock);
    } else if (!out.left_until) {
      out.flusher_wake.wait(lock);
    } else if (Clock::now() < *out.left_until) {
      out.flusher_wake.wait_until(lock, *out.left_until);
    } else {
      out.left_until.reset();
      write_left_lines(out, lock);
    }
  }
}

// Called with the lock held as lines are left for a flush: they leave in time even when
// the flush is late.
void bound_the_wait(Output& out) {
  if (out.left_until) return;
  out.left_until = Clock::now() + out.left_line_wait;
  out.flusher_wake.notify_one();
}

// Called with the lock held and the writer's part taken: the writer's own thread writes what
// waits and gives the part up.
void hand_over(Output& out) {
  out.handed_over = true;
  out.flusher_wake.notify_one();
}

// Called with the lock held: whether the line may wait for a flush behind queued jobs.
bool may_defer(const Output& out, std::span<const std::string_view> parts) {
  return out.waiting.size() < kMaxDeferred && total_size(parts) <= kMaxDeferredLine &&
         jobs_wait_behind_this_one();
}

// Whole lines: the parts joined, ended by "\n" when `end_line` (else they end in one).
void write_text(std::span<const std::string_view> parts, bool end_line, Pace pace) {
  Output& out = output();
  std::unique_lock lock(out.mutex);
  out.changed.wait(lock, [&] { return !out.writer_active || out.waiting.size() < kMaxWaiting; });
  if (out.writer_active) {
    // Another thread is writing: it takes these lines with its next write, together with
    // every other line that came meanwhile, so a burst of lines costs one system call.
    append(out, parts, end_line);
    return;
  }
  if (pace == Pace::MayWait && may_defer(out, parts)) {
    append(out, parts, end_line);
    bound_the_wait(out);
    if (out.flush_queued) return;
    out.flush_queued = true;
    lock.unlock();
    bool queued = false;
    try {
      queued = queue_behind_waiting_jobs(write_deferred_lines);
    } catch (const std::exception&) {
      // No memory for the job: the line leaves now instead.
    }
    if (queued) return;
    lock.lock();
    out.flush_queued = false;
    write_left_lines(out, lock);
    return;
  }
  out.writer_active = true;
  if (!out.waiting.empty()) {
    // Lines left for a flush go first; a new write carries them.
    append(out, parts, end_line);
  } else {
    // Nothing waits: the lines leave from the caller's buffers rather than being copied.
    const int fd = out.fd;
    lock.unlock();
    write_now(fd, parts, end_line);
    lock.lock();
  }
  write_waiting(out, lock);
}

// Called by a thread that took the writer's part and must not wait: what came meanwhile is
// written here while it leaves at once, and the rest is handed over with the part.
void write_waiting_or_hand_over(Output& out, std::unique_lock<std::mutex>& lock) {
  if (write_waiting_lines(out, lock, true)) {
    out.writer_active = false;
    out.changed.notify_all();
    return;
  }
  hand_over(out);
}

// Called with the lock held: writes a short line now when nothing is ahead of it and the
// output takes it without waiting, and answers whether it did.
bool write_short_line_now(Output& out, std::unique_lock<std::mutex>& lock, std::string_view line) {
  if (out.writer_active || !out.waiting.empty()) return false;
  if (line.size() + 1 > kAtomicWrite || !takes_a_short_write_now(out.fd)) return false;
  out.writer_active = true;
  const int fd = out.fd;
  lock.unlock();
  write_now(fd, std::span(&line, 1), true);
  lock.lock();
  write_waiting_or_hand_over(out, lock);
  return true;
}

}  // namespace

bool write_line_if_room(std::string_view line) {
  Output& out = output();
  std::unique_lock lock(out.mutex);
  if (out.writer_active || !out.waiting.empty()) {
    // Another thread writes what waits: behind a writer at work, or with lines left for a
    // flush, which leave in time.
    if (out.waiting.size() + line.size() + 1 > kMaxWaiting) return false;
    append(out, std::span(&line, 1), true);
    return true;
  }
  return write_short_line_now(out, lock, line);
}

void hand_line_over(std::string_view line) {
  Output& out = output();
  std::unique_lock lock(out.mutex);
  if (write_short_line_now(out, lock, line)) return;
  append(out, std::span(&line, 1), true);
  if (out.writer_active) return;  // the writer at work takes it with its next write
  out.writer_active = true;
  hand_over(out);
}

void write_line(std::string_view line, Pace pace) {
  write_line_parts(std::span(&line, 1), pace);
}

void write_line_parts(std::span<const std::string_view> parts, Pace pace) {
  write_text(parts, true, pace);
}

void write_lines(std::string_view lines, Pace pace) {
  if (!lines.empty()) write_text(std::span(&lines, 1), false, pace);
}

bool output_has_room(std::size_t bytes) {
  Output& out = output();
  std::unique_lock lock(out.mutex);
  if (out.writer_active) return out.waiting.size() + bytes <= kMaxWaiting;
  if (!out.waiting.empty()) return false;  // left for a flush that may wait
  struct stat st {};
  if (::fstat(out.fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  int unread = 0;
  const int size = ::fcntl(out.fd, F_GETPIPE_SZ);
  if (size < 0 || ::ioctl(out.fd, FIONREAD, &unread) != 0) return false;
  return static_cast<std::size_t>(size) >= static_cast<std::size_t>(unread) + bytes;
}

void flush_output() {
  Output& out = output();
  std::unique_lock lock(out.mutex);
  out.changed.wait(lock, [&] { return !out.writer_active; });
  write_left_lines(out, lock);
}

void release_output_buffers() {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  // The writer touches `writing` without the lock, but only while it is active; lines left
  // for a flush are still to be written.
  if (out.writer_active || !out.waiting.empty()) return;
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

void set_left_line_wait_for_tests(std::chrono::microseconds wait) {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  out.left_line_wait = wait;
}

void redirect_output_for_tests(int fd) {
  Output& out = output();
  std::unique_lock lock(out.mutex);
  out.changed.wait(lock, [&] { return !out.writer_active; });
  write_left_lines(out, lock);
  out.fd = fd;
}

}  // namespace zelk::runtime
