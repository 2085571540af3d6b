#include "runtime/stdout_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/task_pool.h"
#include "support/wait.h"

namespace zelk::runtime {
namespace {

// Sends write_line's output into a pipe for the life of the object.
class CapturedOutput {
 public:
  CapturedOutput() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    redirect_output_for_tests(fds_[1]);
  }
  ~CapturedOutput() {
    redirect_output_for_tests(1);
    close_write_end();
    ::close(fds_[0]);
  }
  void close_write_end() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

  // Reads what has been written so far, without waiting for more.
  std::string available() {
    std::string all;
    char buf[65536];
    pollfd readable{fds_[0], POLLIN, 0};
    while (::poll(&readable, 1, 0) == 1) {
      const ssize_t n = ::read(fds_[0], buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
  }

  // Reads everything until end of file.
  std::string drain() {
    std::string all;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fds_[0], buf, sizeof buf);
      if (n <= 0) return all;
      all.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

std::string make_line(int thread, int n) {
  // Lengths up to well past a pipe's buffer, so the kernel takes some lines in pieces.
  const std::size_t length = (n % 7 == 0) ? 100000 + n : 10 + (n * 37) % 500;
  std::string line = std::to_string(thread) + ":" + std::to_string(n) + ":";
  line.append(length, static_cast<char>('a' + thread));
  return line;
}

// Every third line goes in pieces, half of those in more pieces than the writer keeps inline.
void write_whole_or_in_pieces(const std::string& line, int n, Pace pace) {
  if (n % 3 != 0) {
    write_line(line, pace);
    return;
  }
  const std::size_t pieces = n % 2 == 0 ? 3 : 12;
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t from = line.size() * i / pieces;
    const std::size_t to = line.size() * (i + 1) / pieces;
    parts.push_back(std::string_view(line).substr(from, to - from));
  }
  write_line_parts(parts, pace);
}

// Writes writer `t`'s lines in order.
void write_lines_of(int t, int lines, Pace pace) {
  for (int n = 0; n < lines; ++n) {
    if (n % 5 == 1) {  // two lines handed over together
      write_lines(make_line(t, n) + "\n" + make_line(t, n + 1) + "\n", pace);
      ++n;
      continue;
    }
    write_whole_or_in_pieces(make_line(t, n), n, pace);
  }
}

enum class Writers { Threads, PoolJobs };

// Lines of many writers, with the writer's buffers released over and over beside them when
// `releasing`, as a quiet spell may start while a last burst is written. The writers are
// threads of their own, or jobs on a pool of two threads whose short lines may wait for the
// jobs queued behind them.
void check_lines_from_many_writers_arrive_whole(Writers writers, bool releasing) {
  constexpr int kWriters = 8, kLines = 60;
  CapturedOutput out;
  std::string all;
  std::thread reader([&] { all = out.drain(); });
  std::atomic<bool> writing{true};
  std::thread releaser([&] {
    while (releasing && writing) release_output_buffers();
  });
  if (writers == Writers::Threads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
      threads.emplace_back([t] { write_lines_of(t, kLines, Pace::Now); });
    }
    for (auto& w : threads) w.join();
  } else {
    TaskPoolOptions options;
    options.eager_threads = 2;
    options.max_threads = 2;
    TaskPool pool(options);
    std::vector<std::function<void()>> jobs;
    for (int t = 0; t < kWriters; ++t) {
      jobs.emplace_back([t] { write_lines_of(t, kLines, Pace::MayWait); });
    }
    ASSERT_TRUE(pool.spawn_all(jobs));
    pool.wait_idle();
  }
  writing = false;
  releaser.join();
  redirect_output_for_tests(1);
  out.close_write_end();
  reader.join();

  std::vector<int> next(kWriters, 0);
  std::size_t pos = 0;
  int count = 0;
  while (pos < all.size()) {
    const std::size_t end = all.find('\n', pos);
    ASSERT_NE(end, std::string::npos) << "unterminated last line";
    const std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    const int t = std::stoi(line.substr(0, line.find(':')));
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kWriters);
    ASSERT_EQ(line, make_line(t, next[t])) << "line " << count << " is not whole";
    ++next[t];
    ++count;
  }
  EXPECT_EQ(count, kWriters * kLines);
}

TEST(StdoutWriter, LinesFromManyThreadsArriveWhole) {
  check_lines_from_many_writers_arrive_whole(Writers::Threads, false);
}

TEST(StdoutWriter, LinesArriveWholeWhileTheBuffersAreReleased) {
  check_lines_from_many_writers_arrive_whole(Writers::Threads, true);
}

TEST(StdoutWriter, LinesOfPoolJobsThatMayWaitArriveWholeAndInOrder) {
  check_lines_from_many_writers_arrive_whole(Writers::PoolJobs, false);
  check_lines_from_many_writers_arrive_whole(Writers::PoolJobs, true);
}

// A job on a pool of one thread writes while another job, held until `release`, waits
// behind it: its line that may wait is left for the flush queued behind that job.
class LineLeftBehindAQueuedJob {
 public:
  explicit LineLeftBehindAQueuedJob(TaskPoolOptions options) : pool_(options) {
    auto released = release_.get_future().share();
    std::vector<std::function<void()>> jobs;
    jobs.emplace_back([this] {
      write_line("now");
      write_line("later", Pace::MayWait);
      written_.set_value();
    });
    jobs.emplace_back([released] { released.wait(); });
    EXPECT_TRUE(pool_.spawn_all(jobs));
    written_.get_future().wait();
  }
  ~LineLeftBehindAQueuedJob() { release(); }

  void release() {
    if (released_) return;
    released_ = true;
    release_.set_value();
    pool_.wait_idle();
  }

 private:
  TaskPool pool_;
  std::promise<void> written_, release_;
  bool released_ = false;
};

// Sets how long a line left for a flush may wait, for the life of the object.
class LeftLineWait {
 public:
  explicit LeftLineWait(std::chrono::microseconds wait) { set_left_line_wait_for_tests(wait); }
  ~LeftLineWait() { set_left_line_wait_for_tests(std::chrono::milliseconds(1)); }
};

// Long enough that a line waits for its flush alone.
constexpr std::chrono::hours kNoBound{1};

TaskPoolOptions one_thread() {
  TaskPoolOptions options;
  options.eager_threads = 1;
  options.max_threads = 1;
  return options;
}

TEST(StdoutWriter, ALineThatMayWaitLeavesOnceTheJobsQueuedBehindItsOwnHaveStarted) {
  LeftLineWait unbounded(kNoBound);
  CapturedOutput out;
  LineLeftBehindAQueuedJob jobs(one_thread());
  EXPECT_EQ(out.available(), "now\n");
  release_output_buffers();  // a quiet spell keeps what still waits
  EXPECT_EQ(out.available(), "");
  jobs.release();
  EXPECT_EQ(out.available(), "later\n");
  redirect_output_for_tests(1);
}

// Whatever writes next, a line of its own or a flush, writes the line left waiting first.
TEST(StdoutWriter, ALineLeftWaitingLeavesFirstWithTheNextWrite) {
  struct Case {
    const char* name;
    void (*next_write)();
    const char* expected;
  };
  const Case cases[] = {
      {"a line that must leave now", [] { write_line("after"); }, "later\nafter\n"},
      {"a flush", [] { flush_output(); }, "later\n"},
      {"a change of output", [] { redirect_output_for_tests(1); }, "later\n"},
  };
  LeftLineWait unbounded(kNoBound);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedOutput out;
    LineLeftBehindAQueuedJob jobs(one_thread());
    EXPECT_EQ(out.available(), "now\n");
    c.next_write();
    EXPECT_EQ(out.available(), c.expected);
    jobs.release();
    EXPECT_EQ(out.available(), "");
    redirect_output_for_tests(1);
  }
}

// A line left for a flush leaves within its bound though the jobs ahead of the flush hold
// every worker (the pool here has one, held until the test ends): answers of requests that
// each wait a while once waited for all of them. A line written at once (a log line) takes
// the waiting lines along; a line left after that is bounded in its turn.
TEST(StdoutWriter, ALineLeftBehindJobsThatHoldEveryWorkerStillLeaves) {
  LeftLineWait bounded(std::chrono::milliseconds(5));
  CapturedOutput out;
  std::string seen;
  auto seen_becomes = [&](const std::string& want) {
    return zelk::testing::wait_until([&] {
      seen += out.available();
      return seen == want;
    });
  };
  LineLeftBehindAQueuedJob first(one_thread());
  EXPECT_TRUE(seen_becomes("now\nlater\n")) << seen;
  write_line("log");
  EXPECT_TRUE(seen_becomes("now\nlater\nlog\n")) << seen;
  LineLeftBehindAQueuedJob second(one_thread());
  EXPECT_TRUE(seen_becomes("now\nlater\nlog\nnow\nlater\n")) << seen;
  first.release();
  second.release();
  EXPECT_EQ(out.available(), "");
  redirect_output_for_tests(1);
}

// The thread that reads requests writes its answers only where that cannot hold it up: a short
// line into a pipe with room leaves at once; into a full pipe, or a line longer than a pipe
// takes whole, nothing is written and it is told so.
TEST(StdoutWriter, ALineWrittenOnlyIfThereIsRoomNeverWaits) {
  CapturedOutput out;
  EXPECT_TRUE(write_line_if_room("answer"));
  EXPECT_EQ(out.available(), "answer\n");
  EXPECT_FALSE(write_line_if_room(std::string(PIPE_BUF, 'x')));
  EXPECT_EQ(out.available(), "");

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string fill(4096, 'f');
  while (::write(fds[1], fill.data(), fill.size()) > 0) {
  }
  redirect_output_for_tests(fds[1]);
  EXPECT_FALSE(write_line_if_room("answer"));
  redirect_output_for_tests(1);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(StdoutWriter, AClosedReaderNeitherKillsNorBlocksTheWriter) {
  ignore_sigpipe();
  // Close the only read end: every write now fails with EPIPE.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  redirect_output_for_tests(fds[1]);
  write_line("nobody reads this");
  write_line(std::string(200000, 'x'));
  redirect_output_for_tests(1);
  ::close(fds[1]);
  SUCCEED();  // still alive
}

TEST(StdoutWriter, APipeIsWidenedAndAnythingElseLeftAlone) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(fds[1], F_GETPIPE_SZ), 65536);
  redirect_output_for_tests(fds[1]);
  widen_output_pipe();
  EXPECT_GT(::fcntl(fds[1], F_GETPIPE_SZ), 65536);

  // Not a pipe: nothing to widen, and nothing breaks.
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  redirect_output_for_tests(null_fd);
  widen_output_pipe();
  write_line("into the void");
  redirect_output_for_tests(1);
  ::close(null_fd);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace zelk::runtime
