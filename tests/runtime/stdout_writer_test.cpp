#include "runtime/stdout_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
void write_whole_or_in_pieces(const std::string& line, int n) {
  if (n % 3 != 0) {
    write_line(line);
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

// Lines of many threads, with the writer's buffers released over and over beside them when
// `releasing`, as a quiet spell may start while a last burst is written.
void check_lines_from_many_threads_arrive_whole(bool releasing) {
  constexpr int kThreads = 8, kLines = 60;
  CapturedOutput out;
  std::string all;
  std::thread reader([&] { all = out.drain(); });
  std::atomic<bool> writing{true};
  std::thread releaser([&] {
    while (releasing && writing) release_output_buffers();
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int n = 0; n < kLines; ++n) {
        if (n % 5 == 1) {  // two lines handed over together
          write_lines(make_line(t, n) + "\n" + make_line(t, n + 1) + "\n");
          ++n;
          continue;
        }
        write_whole_or_in_pieces(make_line(t, n), n);
      }
    });
  }
  for (auto& w : writers) w.join();
  writing = false;
  releaser.join();
  redirect_output_for_tests(1);
  out.close_write_end();
  reader.join();

  std::vector<int> next(kThreads, 0);
  std::size_t pos = 0;
  int count = 0;
  while (pos < all.size()) {
    const std::size_t end = all.find('\n', pos);
    ASSERT_NE(end, std::string::npos) << "unterminated last line";
    const std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    const int t = std::stoi(line.substr(0, line.find(':')));
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    ASSERT_EQ(line, make_line(t, next[t])) << "line " << count << " is not whole";
    ++next[t];
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(StdoutWriter, LinesFromManyThreadsArriveWhole) {
  check_lines_from_many_threads_arrive_whole(false);
}

TEST(StdoutWriter, LinesArriveWholeWhileTheBuffersAreReleased) {
  check_lines_from_many_threads_arrive_whole(true);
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
