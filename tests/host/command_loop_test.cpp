// The command loop with stand-in handlers: completion order, drain, and handlers that throw.
#include "host/command_loop.h"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/task_pool.h"
#include "support/captured_lines.h"
#include "support/wait.h"

namespace zelk::host {
namespace {

using CapturedOutput = zelk::testing::CapturedLines;

struct Fixture {
  std::shared_ptr<CapturedOutput> output = std::make_shared<CapturedOutput>();
  runtime::Channel<zelk::json::HostRequest> requests;
};

TEST(CommandLoop, QuickRequestIsAnsweredBeforeAnEarlierSlowOne) {
  Fixture f;
  std::latch quick_answered(1);
  Dispatch dispatch = [&](std::string_view cmd, const nlohmann::json&) -> protocol::Answer {
    if (cmd == "slow") quick_answered.wait();  // holds until the quick one has been served
    return nlohmann::json(std::string(cmd));
  };
  // The quick answer is observed through the output, so release the slow one from there.
  struct ReleasingOutput : CapturedOutput {
    std::latch* latch;
    void write_line(std::string_view line) override {
      CapturedOutput::write_line(line);
      if (line.find("\"quick\"") != std::string_view::npos) latch->count_down();
    }
  };
  auto output = std::make_shared<ReleasingOutput>();
  output->latch = &quick_answered;

  f.requests.send({"1", "slow", nullptr});
  f.requests.send({"2", "quick", nullptr});
  f.requests.close();
  run_command_loop(f.requests, output, dispatch);

  const auto lines = output->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"id":"2","ok":true,"result":"quick"})");
  EXPECT_EQ(lines[1], R"({"id":"1","ok":true,"result":"slow"})");
}

TEST(CommandLoop, HandlerThatThrowsIsAnsweredAsInternalError) {
  Fixture f;
  Dispatch dispatch = [](std::string_view cmd, const nlohmann::json&) -> protocol::Answer {
    if (cmd == "boom") throw std::runtime_error("handler exploded");
    if (cmd == "odd") throw 42;
    return nullptr;
  };
  f.requests.send({"a", "boom", nullptr});
  f.requests.send({"b", "odd", nullptr});
  f.requests.send({"c", "fine", nullptr});
  f.requests.close();
  run_command_loop(f.requests, f.output, dispatch);

  auto lines = f.output->lines();
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"id":"a","ok":false,"error":"internal error: handler exploded"})");
  EXPECT_EQ(lines[1], R"({"id":"b","ok":false,"error":"internal error: unknown exception"})");
  EXPECT_EQ(lines[2], R"({"id":"c","ok":true,"result":null})");
}

TEST(CommandLoop, ClosedChannelStillDrainsEveryRunningRequest) {
  Fixture f;
  std::latch all_started(8);
  Dispatch dispatch = [&](std::string_view, const nlohmann::json& args) -> protocol::Answer {
    all_started.count_down();
    all_started.wait();  // every request is running at once when the loop sees the close
    return args;
  };
  for (int i = 0; i < 8; ++i) f.requests.send({std::to_string(i), "x", i});
  f.requests.close();
  run_command_loop(f.requests, f.output, dispatch);
  EXPECT_EQ(f.output->lines().size(), 8u);
}

// A flood waits in the channel, not in the pool: once kMaxQueuedRequests wait for a thread
// the loop takes no more until one starts.
TEST(CommandLoop, TakesNoMoreRequestsWhileThePoolQueueIsFull) {
  Fixture f;
  runtime::TaskPoolOptions options;
  options.max_threads = 1;
  runtime::TaskPool pool(options);
  std::latch release(1);
  Dispatch dispatch = [&](std::string_view cmd, const nlohmann::json&) -> protocol::Answer {
    if (cmd == "block") release.wait();
    return nullptr;
  };
  constexpr std::size_t kLeft = 75;
  const std::size_t total = 1 + kMaxQueuedRequests + kLeft;  // one runs, the bound waits
  f.requests.send({"0", "block", nullptr});
  for (std::size_t i = 1; i < total; ++i) f.requests.send({std::to_string(i), "quick", nullptr});
  f.requests.close();
  std::thread loop([&] { run_command_loop(f.requests, f.output, dispatch, {}, pool); });
  ASSERT_TRUE(zelk::testing::wait_until([&] { return f.requests.size() <= kLeft; }));
  EXPECT_EQ(f.requests.size(), kLeft);
  EXPECT_TRUE(f.output->lines().empty());
  release.count_down();
  loop.join();
  EXPECT_EQ(f.output->lines().size(), total);
  EXPECT_EQ(f.requests.size(), 0u);
}

// Where no thread can be had at all, each request is answered with an error instead of
// taking the host down, and the loop still ends.
TEST(CommandLoop, RequestsThePoolCannotRunAreAnsweredWithAnError) {
  Fixture f;
  runtime::TaskPoolOptions options;
  options.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  runtime::TaskPool pool(options);
  Dispatch dispatch = [](std::string_view, const nlohmann::json&) -> protocol::Answer {
    return nullptr;
  };
  f.requests.send({"1", "x", nullptr});
  f.requests.send({"2", "x", nullptr});
  f.requests.close();
  run_command_loop(f.requests, f.output, dispatch, {}, pool);
  EXPECT_EQ(
      f.output->lines(),
      (std::vector<std::string>{
          R"({"id":"1","ok":false,"error":"internal error: no thread to run the request"})",
          R"({"id":"2","ok":false,"error":"internal error: no thread to run the request"})"}));
}

// A task that throws while answering (here: its output line cannot be written) still
// counts as finished; otherwise shutdown would wait for it for ever.
TEST(CommandLoop, ATaskThatThrowsWhileAnsweringDoesNotHoldUpShutdown) {
  struct FailingOutput : CapturedOutput {
    void write_line(std::string_view line) override {
      if (line.find("\"bad\"") != std::string_view::npos) throw std::runtime_error("no room");
      CapturedOutput::write_line(line);
    }
  };
  auto output = std::make_shared<FailingOutput>();
  runtime::Channel<zelk::json::HostRequest> requests;
  runtime::TaskPool pool;
  Dispatch dispatch = [](std::string_view, const nlohmann::json&) -> protocol::Answer {
    return nullptr;
  };
  requests.send({"bad", "x", nullptr});
  requests.send({"good", "x", nullptr});
  requests.close();
  run_command_loop(requests, output, dispatch, {}, pool);  // hangs here when the count leaks
  EXPECT_EQ(output->lines(), std::vector<std::string>{R"({"id":"good","ok":true,"result":null})"});
}

}  // namespace
}  // namespace zelk::host
