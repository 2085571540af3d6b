#include "runtime/stdout_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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

// Every third line goes in pieces, half of those in more pieces than a writer keeps inline;
// some of the rest are handed over, as a thread that must not wait gives them.
void write_whole_or_in_pieces(const std::string& line, int n) {
  if (n % 3 != 0) {
    if (n % 4 == 2) {
      hand_line_over(line);
    } else {
      write_line(line);
    }
    return;
  }
  const std::size_t pieces = n % 2 == 0 ? 3 : 12;
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t from = line.size() * i / pieces;
    const std::size_t to = line.size() * (i + 1) / pieces;
    parts.push_back(std::string_view(line).substr(from, to - from));
  }
  write_line_parts(parts);
}

// Writes writer `t`'s lines in order.
void write_lines_of(int t, int lines) {
  for (int n = 0; n < lines; ++n) {
    if (n % 5 == 1) {  // two lines handed over together
      write_lines(make_line(t, n) + "\n" + make_line(t, n + 1) + "\n");
      ++n;
      continue;
    }
    write_whole_or_in_pieces(make_line(t, n), n);
  }
}

// Splits `all` into lines, checking that each is whole and that each writer's come in order.
void expect_whole_lines_in_order(const std::string& all, int writers, int lines_each) {
  std::vector<int> next(writers, 0);
  std::size_t pos = 0;
  int count = 0;
  while (pos < all.size()) {
    const std::size_t end = all.find('\n', pos);
    ASSERT_NE(end, std::string::npos) << "unterminated last line";
    const std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    const int t = std::stoi(line.substr(0, line.find(':')));
    ASSERT_GE(t, 0);
    ASSERT_LT(t, writers);
    ASSERT_EQ(line, make_line(t, next[t])) << "line " << count << " is not whole";
    ++next[t];
    ++count;
  }
  EXPECT_EQ(count, writers * lines_each);
}

// Lines of many threads, small ones copied and large ones lent, with the writer's buffers
// released over and over beside them when `releasing`, as a quiet spell may start while a
// last burst is written.
void check_lines_from_many_writers_arrive_whole(bool releasing) {
  constexpr int kWriters = 8, kLines = 60;
  CapturedOutput out;
  std::string all;
  std::thread reader([&] { all = out.drain(); });
  std::atomic<bool> writing{true};
  std::thread releaser([&] {
    while (releasing && writing) release_output_buffers();
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) threads.emplace_back([t] { write_lines_of(t, kLines); });
  for (auto& w : threads) w.join();
  writing = false;
  releaser.join();
  redirect_output_for_tests(1);
  out.close_write_end();
  reader.join();
  expect_whole_lines_in_order(all, kWriters, kLines);
}

TEST(StdoutWriter, LinesFromManyThreadsArriveWhole) {
  check_lines_from_many_writers_arrive_whole(false);
}

TEST(StdoutWriter, LinesArriveWholeWhileTheBuffersAreReleased) {
  check_lines_from_many_writers_arrive_whole(true);
}

// The line of a job leaves though every worker of its pool is held by jobs that wait (the
// pool here has one, held until the test ends), and the job's thread is held too: nothing
// but the writer's own thread is needed to write it.
TEST(StdoutWriter, ALineLeavesThoughEveryWorkerOfItsPoolIsHeld) {
  CapturedOutput out;
  TaskPoolOptions options;
  options.eager_threads = 1;
  options.max_threads = 1;
  TaskPool pool(options);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::vector<std::function<void()>> jobs;
  jobs.emplace_back([released] {
    write_line("answer");
    released.wait();
  });
  jobs.emplace_back([released] { released.wait(); });
  ASSERT_TRUE(pool.spawn_all(jobs));
  std::string seen;
  EXPECT_TRUE(zelk::testing::wait_until([&] {
    seen += out.available();
    return seen == "answer\n";
  })) << seen;
  release.set_value();
  pool.wait_idle();
  redirect_output_for_tests(1);
}

// Fills the pipe behind `fd` without waiting, so that the writer's next write waits for a
// reader, and answers how many bytes it took.
std::size_t fill_pipe(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  EXPECT_EQ(::fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
  const std::string fill(4096, 'f');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(fd, fill.data(), fill.size())) > 0;) {
    filled += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(::fcntl(fd, F_SETFL, flags), 0);
  return filled;
}

// Reads `fd` until end of file on a thread of its own.
class PipeReader {
 public:
  explicit PipeReader(int fd)
      : thread_([this, fd] {
          char buf[65536];
          for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
            all_.append(buf, static_cast<std::size_t>(n));
          }
        }) {}
  std::string all() {
    thread_.join();
    return all_;
  }

 private:
  std::string all_;
  std::thread thread_;
};

// A front end that reads nothing: lines handed over never wait, however many; a line written
// with write_line waits once a megabyte waits, and the room left is told; once the front end
// reads again everything arrives in order, and a flush returns once it is out.
TEST(StdoutWriter, AFrontEndThatReadsNothingHoldsUpOnlyWritersThatMayWait) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const std::size_t filled = fill_pipe(fds[1]);
  redirect_output_for_tests(fds[1]);
  write_line("first");  // the writer's write of it waits for a reader
  const std::string answer(1000, 'a');
  int answers = 0;
  EXPECT_TRUE(output_has_room(answer.size() + 1));
  while (output_has_room(1) && answers < 100000) {
    hand_line_over(answer);
    ++answers;
  }
  ASSERT_FALSE(output_has_room(1)) << "the writer did not wait";

  std::atomic<bool> written{false};
  std::thread writer([&] {
    write_line("last");
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written) << "write_line did not wait for room";

  PipeReader reader(fds[0]);
  writer.join();
  flush_output();
  redirect_output_for_tests(1);
  ::close(fds[1]);
  const std::string all = reader.all();
  ::close(fds[0]);

  std::string expected(filled, 'f');
  expected += "first\n";
  for (int i = 0; i < answers; ++i) expected += answer + "\n";
  expected += "last\n";
  EXPECT_TRUE(all == expected) << "got " << all.size() << " bytes, expected " << expected.size();
}

// An output the front end left non-blocking, full: the writer waits for room and loses
// nothing, small lines and a lent large one alike.
TEST(StdoutWriter, ANonBlockingOutputThatIsFullLosesNoLine) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const std::size_t filled = fill_pipe(fds[1]);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  redirect_output_for_tests(fds[1]);
  const std::string big(300000, 'b');
  std::thread writer([&] {
    write_line("small");
    write_line(big);
    write_line("after");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the writer meets a full pipe
  PipeReader reader(fds[0]);
  writer.join();
  flush_output();
  redirect_output_for_tests(1);
  ::close(fds[1]);
  const std::string all = reader.all();
  ::close(fds[0]);
  EXPECT_TRUE(all == std::string(filled, 'f') + "small\n" + big + "\nafter\n") << all.size();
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
