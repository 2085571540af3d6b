// The stdin reader over a real pipe: lines that arrive in pieces, a long line, and lines
// that are not UTF-8.
#include "host/stdin_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_lines.h"
#include "support/wait.h"

namespace zelk::host {
namespace {

using zelk::testing::CapturedLines;

struct Read {
  std::vector<zelk::json::HostRequest> requests;
  std::vector<std::string> answered;  // the reader's own answers to unreadable lines
};

// Writes `pieces` one write call each into a pipe the reader reads to its end.
Read read_pieces(const std::vector<std::string>& pieces) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&pieces, fd = fds[1]] {
    for (const auto& piece : pieces) {
      std::string_view left = piece;
      while (!left.empty()) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        if (n <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
  });
  Read read;
  CapturedLines output;
  read_stdin_requests(
      fds[0],
      [&read](std::vector<zelk::json::HostRequest>& batch) {
        EXPECT_FALSE(batch.empty());
        for (auto& request : batch) read.requests.push_back(std::move(request));
        batch.clear();
        return true;
      },
      output);
  writer.join();
  ::close(fds[0]);
  read.answered = output.lines();
  return read;
}

std::string ping(std::string_view id) {
  return R"({"id":")" + std::string(id) + R"(","cmd":"system_ping"})";
}

TEST(StdinReader, LinesSplitAnywhereAcrossReadsComeOutWhole) {
  const std::string text = ping("a") + "\r\n\n" + ping("b") + "\n" + ping("c");
  // Every split point, so a line end, a "\r\n" or a line start falls on a read boundary.
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    const Read read = read_pieces({text.substr(0, cut), text.substr(cut)});
    ASSERT_EQ(read.requests.size(), 3u) << cut;
    EXPECT_EQ(read.requests[0].id, "a");
    EXPECT_EQ(read.requests[1].id, "b");
    EXPECT_EQ(read.requests[2].id, "c");  // the last line may lack its "\n"
    EXPECT_TRUE(read.answered.empty());
  }
}

TEST(StdinReader, ALongLineInManySmallPiecesIsOneRequest) {
  const std::string padding(8 << 20, 'x');
  const std::string line =
      R"({"id":"long","cmd":"system_ping","args":{"pad":")" + padding + "\"}}\n" + ping("next");
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < line.size(); at += 4093) pieces.push_back(line.substr(at, 4093));
  const Read read = read_pieces(pieces);
  ASSERT_EQ(read.requests.size(), 2u);
  EXPECT_EQ(read.requests[0].id, "long");
  EXPECT_EQ(read.requests[0].args["pad"].get<std::string>().size(), padding.size());
  EXPECT_EQ(read.requests[1].id, "next");
}

// A delivery that waits (the request tasks' queue is full) holds the reader, and with it the
// rest of the input in the pipe: nothing is lost and the order stays.
TEST(StdinReader, AWaitingDeliveryHoldsTheReaderAndLosesNothing) {
  const std::size_t total = 5000;  // more than the pipe holds
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::atomic<std::size_t> written = 0;
  std::thread writer([&written, total, fd = fds[1]] {
    for (std::size_t i = 0; i < total; ++i) {
      const std::string line = ping(std::to_string(i)) + "\n";
      if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
      ++written;
    }
    ::close(fd);
  });
  std::latch release(1);
  std::atomic<bool> waiting = false;
  std::vector<zelk::json::HostRequest> got;
  CapturedLines output;
  std::thread reader([&] {
    read_stdin_requests(
        fds[0],
        [&](std::vector<zelk::json::HostRequest>& batch) {
          for (auto& request : batch) got.push_back(std::move(request));
          batch.clear();
          if (!waiting.exchange(true)) release.wait();
          return true;
        },
        output);
  });
  ASSERT_TRUE(zelk::testing::wait_until([&] { return waiting.load(); }));
  EXPECT_LT(written.load(), total);  // the writer waits on the full pipe meanwhile
  release.count_down();
  reader.join();
  writer.join();
  ::close(fds[0]);
  ASSERT_EQ(got.size(), total);
  for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(got[i].id, std::to_string(i));
}

// A read given a quiet spell answers Quiet when none came, keeps a half-sent line for the next
// read (which may be on another thread), and still reports the end of the input.
TEST(StdinReader, AQuietSpellEndsAWaitAndKeepsAHalfSentLine) {
  using namespace std::chrono_literals;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  CapturedLines output;
  StdinRequests input(fds[0], output);
  std::vector<zelk::json::HostRequest> batch;
  EXPECT_EQ(input.next(batch, 10ms), StdinRequests::Next::Quiet);
  const std::string line = ping("a") + "\n";
  ASSERT_EQ(::write(fds[1], line.data(), 5), 5);
  EXPECT_EQ(input.next(batch, 10ms), StdinRequests::Next::Quiet);
  EXPECT_TRUE(batch.empty());
  ASSERT_EQ(::write(fds[1], line.data() + 5, line.size() - 5),
            static_cast<ssize_t>(line.size() - 5));
  std::thread([&] {
    EXPECT_EQ(input.next(batch, 10ms), StdinRequests::Next::Requests);
  }).join();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].id, "a");
  batch.clear();
  ::close(fds[1]);
  EXPECT_EQ(input.next(batch, 10ms), StdinRequests::Next::Ended);
  EXPECT_EQ(input.next(batch), StdinRequests::Next::Ended);
  ::close(fds[0]);
}

// A byte that is not UTF-8 makes its line unreadable like any other fault: it is answered
// under id null, and the lines after it are still read.
TEST(StdinReader, LinesThatAreNotUtf8AreAnsweredAndReadingGoesOn) {
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {"{\"id\":\"\xff\",\"cmd\":\"system_ping\"}",
       "invalid request JSON: invalid unicode code point at line 1 column 9"},
      {"{\"id\":\"1\",\"cmd\":\"x\",\"args\":{\"k\":\"\xc3\"}}",
       "invalid request JSON: invalid unicode code point at line 1 column 35"},
      {"\xfe{\"id\":\"1\",\"cmd\":\"x\"}",
       "invalid request JSON: expected value at line 1 column 1"},
      {"{\"id\":\"1\",\"cmd\":\"x\"}\xe2\x82",
       "invalid request JSON: trailing characters at line 1 column 21"},
  };
  std::vector<std::string> pieces;
  for (const auto& c : cases) pieces.push_back(c.line + "\n" + ping("after") + "\n");
  const Read read = read_pieces(pieces);
  ASSERT_EQ(read.answered.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto answer = nlohmann::json::parse(read.answered[i]);
    EXPECT_EQ(answer, (nlohmann::json{{"error", cases[i].error}, {"id", nullptr}, {"ok", false}}))
        << i;
  }
  ASSERT_EQ(read.requests.size(), std::size(cases));
  for (const auto& r : read.requests) EXPECT_EQ(r.id, "after");
}

}  // namespace
}  // namespace zelk::host
