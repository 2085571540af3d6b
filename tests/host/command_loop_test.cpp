// The request tasks with stand-in handlers: completion order, drain, the bound on queued
// requests, and handlers that throw.
#include "host/command_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/request_arrival.h"
#include "runtime/task_pool.h"
#include "support/captured_lines.h"
#include "support/wait.h"

namespace zelk::host {
namespace {

using CapturedOutput = zelk::testing::CapturedLines;

struct Fixture {
  std::shared_ptr<CapturedOutput> output = std::make_shared<CapturedOutput>();
  std::vector<zelk::json::HostRequest> requests;
};

// Starts every request of `requests` together, as one read of the input gives them, and
// waits for all of them to answer.
void serve(std::vector<zelk::json::HostRequest>& requests,
           const std::shared_ptr<protocol::EventSink>& output, const Dispatch& dispatch,
           runtime::TaskPool& pool = runtime::shared_pool()) {
  RequestTasks tasks(output, dispatch, pool);
  tasks.start(requests);
  tasks.wait_all();
}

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

  f.requests.push_back({"1", "slow", nullptr});
  f.requests.push_back({"2", "quick", nullptr});
  serve(f.requests, output, dispatch);

  const auto lines = output->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"id":"2","ok":true,"result":"quick"})");
  EXPECT_EQ(lines[1], R"({"id":"1","ok":true,"result":"slow"})");
}

TEST(CommandLoop, EachRequestRunsUnderItsNumberInReadingOrder) {
  Fixture f;
  std::mutex mutex;
  std::map<std::string, std::uint64_t> arrivals;
  Dispatch dispatch = [&](std::string_view cmd, const nlohmann::json&) -> protocol::Answer {
    std::lock_guard lock(mutex);
    arrivals[std::string(cmd)] = runtime::current_request_arrival();
    return nlohmann::json(nullptr);
  };
  RequestTasks tasks(f.output, dispatch);
  std::vector<zelk::json::HostRequest> first = {{"1", "a", nullptr}, {"2", "b", nullptr}};
  std::vector<zelk::json::HostRequest> second = {{"3", "c", nullptr}};
  tasks.start(first);
  tasks.start(second);
  tasks.wait_all();
  EXPECT_EQ(arrivals, (std::map<std::string, std::uint64_t>{{"a", 1}, {"b", 2}, {"c", 3}}));
  EXPECT_EQ(runtime::current_request_arrival(), 0u);  // only inside a request's task
}

TEST(CommandLoop, HandlerThatThrowsIsAnsweredAsInternalError) {
  Fixture f;
  Dispatch dispatch = [](std::string_view cmd, const nlohmann::json&) -> protocol::Answer {
    if (cmd == "boom") throw std::runtime_error("handler exploded");
    if (cmd == "odd") throw 42;
    return nullptr;
  };
  f.requests.push_back({"a", "boom", nullptr});
  f.requests.push_back({"b", "odd", nullptr});
  f.requests.push_back({"c", "fine", nullptr});
  serve(f.requests, f.output, dispatch);

  auto lines = f.output->lines();
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"id":"a","ok":false,"error":"internal error: handler exploded"})");
  EXPECT_EQ(lines[1], R"({"id":"b","ok":false,"error":"internal error: unknown exception"})");
  EXPECT_EQ(lines[2], R"({"id":"c","ok":true,"result":null})");
}

TEST(CommandLoop, WaitingForAllDrainsEveryRunningRequest) {
  Fixture f;
  std::latch all_started(8);
  Dispatch dispatch = [&](std::string_view, const nlohmann::json& args) -> protocol::Answer {
    all_started.count_down();
    all_started.wait();  // every request is running at once when the wait begins
    return args;
  };
  for (int i = 0; i < 8; ++i) f.requests.push_back({std::to_string(i), "x", i});
  serve(f.requests, f.output, dispatch);
  EXPECT_EQ(f.output->lines().size(), 8u);
}

// A flood waits in the front end's pipe, not in the pool: once kMaxQueuedRequests wait for a
// thread, the reader's next start waits until one starts.
TEST(CommandLoop, StartWaitsWhileThePoolQueueIsFull) {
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
  std::atomic<std::size_t> started = 0;
  std::thread reader([&] {
    RequestTasks tasks(f.output, dispatch, pool);
    for (std::size_t i = 0; i < total; ++i) {
      std::vector<zelk::json::HostRequest> one;
      one.push_back({std::to_string(i), i == 0 ? "block" : "quick", nullptr});
      tasks.start(one);
      ++started;
    }
    tasks.wait_all();
  });
  ASSERT_TRUE(zelk::testing::wait_until([&] { return started == total - kLeft; }));
  EXPECT_EQ(started, total - kLeft);
  EXPECT_TRUE(f.output->lines().empty());
  release.count_down();
  reader.join();
  EXPECT_EQ(f.output->lines().size(), total);
}

// A batch larger than the room left is started in parts, none lost.
TEST(CommandLoop, ABatchBeyondTheBoundIsStartedWhole) {
  Fixture f;
  runtime::TaskPoolOptions options;
  options.max_threads = 1;
  runtime::TaskPool pool(options);
  Dispatch dispatch = [](std::string_view, const nlohmann::json& args) -> protocol::Answer {
    return args;
  };
  const std::size_t total = kMaxQueuedRequests * 2 + 3;
  for (std::size_t i = 0; i < total; ++i) f.requests.push_back({std::to_string(i), "x", i});
  serve(f.requests, f.output, dispatch, pool);
  EXPECT_EQ(f.output->lines().size(), total);
  EXPECT_TRUE(f.requests.empty());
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
  f.requests.push_back({"1", "x", nullptr});
  f.requests.push_back({"2", "x", nullptr});
  serve(f.requests, f.output, dispatch, pool);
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
  std::vector<zelk::json::HostRequest> requests;
  runtime::TaskPool pool;
  Dispatch dispatch = [](std::string_view, const nlohmann::json&) -> protocol::Answer {
    return nullptr;
  };
  requests.push_back({"bad", "x", nullptr});
  requests.push_back({"good", "x", nullptr});
  serve(requests, output, dispatch, pool);  // hangs here when the count leaks
  EXPECT_EQ(output->lines(), std::vector<std::string>{R"({"id":"good","ok":true,"result":null})"});
}

// An output that notes the thread each line was written on and which lines were handed
// over to its own thread.
class OutputThatNotesHandOvers : public CapturedOutput {
 public:
  void hand_line_over(std::string_view line) override {
    {
      std::lock_guard lock(mutex_);
      handed_.emplace_back(line);
    }
    write_line(line);
  }
  bool handed_over(const std::string& line) {
    std::lock_guard lock(mutex_);
    return std::find(handed_.begin(), handed_.end(), line) != handed_.end();
  }
  void write_line(std::string_view line) override {
    {
      std::lock_guard lock(mutex_);
      threads_[std::string(line)] = std::this_thread::get_id();
    }
    CapturedOutput::write_line(line);
  }
  std::thread::id written_on(const std::string& line) {
    std::lock_guard lock(mutex_);
    return threads_.at(line);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::thread::id> threads_;
  std::vector<std::string> handed_;
};

// A request with a quick form runs it on the thread that reads the requests and gives no task:
// an answer at once is handed over to the output's own thread there, so that the reading
// thread never waits on the front end; an answer that comes later is handed over too, never
// written by the thread that supplies it, and never queued on a pool that blocked jobs may
// hold. A quick form that throws is answered like a handler that throws, and every request
// runs under its number in reading order, wherever it runs.
TEST(CommandLoop, AQuickFormRunsOnTheReadingThreadAndItsAnswerNeverHoldsThatThreadOrItsSupplier) {
  auto output = std::make_shared<OutputThatNotesHandOvers>();
  std::vector<zelk::json::HostRequest> requests;
  struct Ran {
    std::thread::id thread;
    std::uint64_t arrival = 0;
  };
  std::mutex mutex;
  std::map<std::string, Ran> ran;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    ran[what] = {std::this_thread::get_id(), runtime::current_request_arrival()};
  };
  Dispatch dispatch = [&](std::string_view cmd, const nlohmann::json&) -> protocol::Answer {
    note("task " + std::string(cmd));
    return nlohmann::json(std::string(cmd));
  };
  runtime::Later<protocol::Answer> later;
  QuickDispatch quick = [&](std::string_view cmd,
                            const nlohmann::json&) -> std::optional<protocol::QuickAnswer> {
    note("quick " + std::string(cmd));
    if (cmd == "now") return protocol::Answer(nlohmann::json("now"));
    if (cmd == "throws") throw std::runtime_error("quick form exploded");
    if (cmd == "later") return later;
    return std::nullopt;
  };
  RequestTasks tasks(output, dispatch, runtime::shared_pool(), quick);
  requests.push_back({"1", "plain", nullptr});
  requests.push_back({"2", "now", nullptr});
  requests.push_back({"3", "later", nullptr});
  requests.push_back({"4", "throws", nullptr});
  tasks.start(requests);
  const std::string now = R"({"id":"2","ok":true,"result":"now"})";
  const std::string threw =
      R"({"id":"4","ok":false,"error":"internal error: quick form exploded"})";
  const std::string came = R"({"id":"3","ok":true,"result":"later"})";
  const auto here = std::this_thread::get_id();
  {
    const auto lines = output->lines();  // handed over before start returned
    EXPECT_NE(std::find(lines.begin(), lines.end(), now), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), threw), lines.end());
  }
  std::thread supplier([&] { later.set(nlohmann::json("later")); });
  const auto supplier_id = supplier.get_id();
  supplier.join();
  tasks.wait_all();

  auto lines = output->lines();
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"id":"1","ok":true,"result":"plain"})");
  EXPECT_EQ(lines[2], came);
  EXPECT_TRUE(output->handed_over(now));
  EXPECT_TRUE(output->handed_over(threw));
  EXPECT_TRUE(output->handed_over(came));
  EXPECT_EQ(output->written_on(now), here);
  EXPECT_EQ(output->written_on(came), supplier_id);  // the stand-in's own thread

  ASSERT_EQ(ran.size(), 5u);  // no request with a quick form ran as a task too
  EXPECT_EQ(ran["quick now"].thread, here);
  EXPECT_EQ(ran["quick later"].thread, here);
  EXPECT_NE(ran["task plain"].thread, here);
  EXPECT_EQ(ran["quick plain"].arrival, ran["task plain"].arrival);
  EXPECT_EQ(ran["quick now"].arrival, ran["quick plain"].arrival + 1);
  EXPECT_EQ(ran["quick later"].arrival, ran["quick plain"].arrival + 2);
  EXPECT_EQ(ran["quick throws"].arrival, ran["quick plain"].arrival + 3);
}

// Whatever throws between the answer's supplier and the output, every request is answered
// once and counted as finished: a continuation mapping the answer, the output refusing the
// answer's line (then the failure is the answer), and a quick form's answer written at once.
TEST(CommandLoop, EveryRequestIsAnsweredOnceWhateverItsContinuationThrows) {
  struct FailingOnce : CapturedOutput {
    void hand_line_over(std::string_view line) override {
      if (line.find("\"refused\"") != std::string_view::npos && !refused.exchange(true)) {
        throw std::runtime_error("no room for the line");
      }
      write_line(line);
    }
    std::atomic<bool> refused = false;
  };
  auto output = std::make_shared<FailingOnce>();
  runtime::Later<protocol::Answer> mapped_source, refused_source;
  QuickDispatch quick = [&](std::string_view cmd,
                            const nlohmann::json&) -> std::optional<protocol::QuickAnswer> {
    if (cmd == "mapped") {
      return runtime::map_answer(protocol::QuickAnswer(mapped_source),
                                 [](protocol::Answer) -> protocol::Answer {
                                   throw std::runtime_error("store failed");
                                 });
    }
    if (cmd == "refused") return refused_source;
    return protocol::Answer(nlohmann::json("now"));
  };
  std::vector<zelk::json::HostRequest> requests;
  requests.push_back({"mapped", "mapped", nullptr});
  requests.push_back({"refused", "refused", nullptr});
  requests.push_back({"now", "now", nullptr});
  {
    RequestTasks tasks(output, Dispatch{}, runtime::shared_pool(), quick);
    tasks.start(requests);
    std::thread supplier([&] {
      mapped_source.set(nlohmann::json("never seen"));
      refused_source.set(nlohmann::json("never seen"));
    });
    supplier.join();
    tasks.wait_all();  // hangs here when a count leaks
  }
  auto lines = output->lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"id":"mapped","ok":false,"error":"internal error: store failed"})",
                       R"({"id":"now","ok":true,"result":"now"})",
                       R"({"id":"refused","ok":false,"error":"internal error: no room for the line"})",
                   }));
}

// A command marked prompt runs on its own lane: with every worker of the shared pool held by a
// job that waits, it is still answered, and the held job after it.
TEST(CommandLoop, APromptCommandIsAnsweredWhileEveryWorkerIsHeld) {
  runtime::TaskPoolOptions held_options;
  held_options.max_threads = 1;
  held_options.eager_threads = 1;
  runtime::TaskPool held(held_options);
  runtime::TaskPool prompt;
  std::latch release(1);
  Dispatch dispatch = [&](std::string_view cmd, const nlohmann::json&) -> protocol::Answer {
    if (cmd == "slow") release.wait();
    return nlohmann::json(std::string(cmd));
  };
  auto output = std::make_shared<CapturedOutput>();
  RequestTasks tasks(output, dispatch, held, {},
                     PromptLane{[](std::string_view cmd) { return cmd == "kill"; }, &prompt});
  std::vector<zelk::json::HostRequest> requests;
  requests.push_back({"1", "slow", nullptr});
  requests.push_back({"2", "slow", nullptr});
  requests.push_back({"3", "kill", nullptr});
  tasks.start(requests);
  EXPECT_TRUE(zelk::testing::wait_until([&] {
    const auto lines = output->lines();
    return std::find(lines.begin(), lines.end(), R"({"id":"3","ok":true,"result":"kill"})") !=
           lines.end();
  }));
  EXPECT_EQ(output->lines().size(), 1u);
  release.count_down();
  tasks.wait_all();
  EXPECT_EQ(output->lines().size(), 3u);
}

}  // namespace
}  // namespace zelk::host
