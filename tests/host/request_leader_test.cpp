// Who runs and who reads: a lone request runs on the thread that read it while another thread
// reads on, a request read when no thread can read on goes to the pool, reading order keeps
// its numbers, and the end of the input is acted on while a request still runs.
#include "host/request_leader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "runtime/request_arrival.h"
#include "runtime/task_pool.h"
#include "support/captured_lines.h"
#include "support/wait.h"

namespace zelk::host {
namespace {

using zelk::testing::CapturedLines;

std::string request(std::string_view id, std::string_view cmd) {
  return R"({"id":")" + std::string(id) + R"(","cmd":")" + std::string(cmd) + "\"}\n";
}

// A host's reading over a pipe, run by its own home thread, with stand-in handlers: "hold"
// waits for release(), anything else answers at once. Each handler notes its thread and its
// request's number.
struct Reading {
  explicit Reading(runtime::TaskPool& pool, std::function<void()> on_end = [] {}) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    in = fds[0];
    out = fds[1];
    dispatch = [this](std::string_view cmd, const nlohmann::json&) -> protocol::Answer {
      {
        std::lock_guard lock(mutex);
        threads[std::string(cmd)] = std::this_thread::get_id();
        arrivals[std::string(cmd)] = runtime::current_request_arrival();
      }
      if (cmd.starts_with("hold")) held.get_future().wait();
      return nlohmann::json(std::string(cmd));
    };
    tasks = std::make_unique<RequestTasks>(output, dispatch, pool);
    input = std::make_unique<StdinRequests>(in, *output);
    leader = std::make_unique<RequestLeader>(*input, *tasks, pool, std::move(on_end));
    home = std::thread([this] {
      home_id = std::this_thread::get_id();
      leader->run();
    });
    while (home_id == std::thread::id()) std::this_thread::yield();
  }
  ~Reading() {
    release();
    end_input();
    if (home.joinable()) home.join();
    tasks->wait_all();
    ::close(in);
  }
  void send(const std::string& text) const {
    ASSERT_EQ(::write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void end_input() {
    if (out >= 0) ::close(out);
    out = -1;
  }
  void release() {
    if (!released.exchange(true)) held.set_value();
  }
  bool answered(std::string_view id) const {
    const std::string head = R"({"id":")" + std::string(id) + "\"";
    for (const std::string& line : output->lines()) {
      if (line.starts_with(head)) return true;
    }
    return false;
  }
  std::thread::id thread_of(const std::string& cmd) {
    std::lock_guard lock(mutex);
    return threads.at(cmd);
  }
  bool ran(const std::string& cmd) {
    std::lock_guard lock(mutex);
    return threads.contains(cmd);
  }

  int in = -1;
  int out = -1;
  std::shared_ptr<CapturedLines> output = std::make_shared<CapturedLines>();
  Dispatch dispatch;
  std::mutex mutex;
  std::map<std::string, std::thread::id> threads;
  std::map<std::string, std::uint64_t> arrivals;
  std::promise<void> held;
  std::atomic<bool> released = false;
  std::unique_ptr<RequestTasks> tasks;
  std::unique_ptr<StdinRequests> input;
  std::unique_ptr<RequestLeader> leader;
  std::atomic<std::thread::id> home_id;
  std::thread home;
};

// A pool with `workers` idle workers.
void warm(runtime::TaskPool& pool, int workers) {
  std::latch all(workers);
  for (int i = 0; i < workers; ++i) {
    ASSERT_TRUE(pool.spawn([&all] {
      all.count_down();
      all.wait();
    }));
  }
  pool.wait_idle();
}

TEST(RequestLeader, ALoneRequestRunsOnTheThreadThatReadItWhileAnotherReadsOn) {
  runtime::TaskPool pool;
  warm(pool, 2);
  Reading r(pool);
  r.send(request("1", "hold"));
  ASSERT_TRUE(zelk::testing::wait_until([&] { return r.ran("hold"); }));
  EXPECT_EQ(r.thread_of("hold"), r.home_id.load());

  // The reading went on elsewhere: later requests are answered while the first one holds.
  r.send(request("2", "quick"));
  ASSERT_TRUE(zelk::testing::wait_until([&] { return r.answered("2"); }));
  EXPECT_NE(r.thread_of("quick"), r.home_id.load());
  EXPECT_FALSE(r.answered("1"));

  // The reading returns to the home thread once it waits: a lone request read by a worker
  // hands the reading back and runs on that worker.
  r.release();
  ASSERT_TRUE(zelk::testing::wait_until([&] { return r.leader->home_waits(); }));
  r.send(request("3", "hold-again"));
  ASSERT_TRUE(zelk::testing::wait_until([&] { return r.ran("hold-again"); }));
  pool.wait_idle();  // every worker free to take the reading over again
  r.send(request("4", "after"));
  ASSERT_TRUE(zelk::testing::wait_until([&] { return r.answered("4"); }));
  EXPECT_EQ(r.thread_of("after"), r.home_id.load());
}

TEST(RequestLeader, WithNoThreadToReadOnALoneRequestGoesToThePool) {
  runtime::TaskPoolOptions options;
  options.max_threads = 1;
  options.eager_threads = 1;
  runtime::TaskPool pool(options);
  // The pool's one worker is busy, so none can take over the reading.
  std::promise<void> busy_done;
  std::shared_future<void> busy = busy_done.get_future().share();
  std::atomic<bool> busy_started = false;
  ASSERT_TRUE(pool.spawn([busy, &busy_started] {
    busy_started = true;
    busy.wait();
  }));
  ASSERT_TRUE(zelk::testing::wait_until([&] { return busy_started.load(); }));

  Reading r(pool);
  r.send(request("1", "first"));
  r.send(request("2", "second"));
  // Both wait for the worker; the home thread runs neither and has read both.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(r.ran("first"));
  EXPECT_FALSE(r.ran("second"));
  busy_done.set_value();
  ASSERT_TRUE(zelk::testing::wait_until([&] { return r.answered("1") && r.answered("2"); }));
  EXPECT_NE(r.thread_of("first"), r.home_id.load());
  EXPECT_NE(r.thread_of("second"), r.home_id.load());
  std::lock_guard lock(r.mutex);
  EXPECT_LT(r.arrivals.at("first"), r.arrivals.at("second"));
}

TEST(RequestLeader, RequestsKeepTheirReadingOrderWhereverTheyRun) {
  runtime::TaskPool pool;
  warm(pool, 3);
  Reading r(pool);
  r.send(request("1", "hold"));  // runs on the home thread, which passes the reading on
  ASSERT_TRUE(zelk::testing::wait_until([&] { return r.ran("hold"); }));
  r.send(request("2", "b") + request("3", "c"));  // a batch, for the pool
  ASSERT_TRUE(zelk::testing::wait_until([&] { return r.answered("2") && r.answered("3"); }));
  r.send(request("4", "d"));
  ASSERT_TRUE(zelk::testing::wait_until([&] { return r.answered("4"); }));
  r.release();
  ASSERT_TRUE(zelk::testing::wait_until([&] { return r.answered("1"); }));
  std::lock_guard lock(r.mutex);
  EXPECT_EQ(r.arrivals, (std::map<std::string, std::uint64_t>{
                            {"hold", 1}, {"b", 2}, {"c", 3}, {"d", 4}}));
}

TEST(RequestLeader, TheEndOfInputIsActedOnWhileTheHomeThreadRunsARequest) {
  runtime::TaskPool pool;
  warm(pool, 2);
  std::atomic<bool> ended = false;
  Reading r(pool, [&ended] { ended = true; });
  r.send(request("1", "hold"));
  ASSERT_TRUE(zelk::testing::wait_until([&] { return r.ran("hold"); }));
  ASSERT_EQ(r.thread_of("hold"), r.home_id.load());
  r.end_input();
  // Acted on by the thread reading now, not after the held request.
  ASSERT_TRUE(zelk::testing::wait_until([&] { return ended.load(); }));
  EXPECT_FALSE(r.answered("1"));
  r.release();
  r.home.join();  // run() returns once the home thread is free
  EXPECT_TRUE(r.answered("1"));
}

}  // namespace
}  // namespace zelk::host
