// Who reads and who runs: the home thread reads and never runs a request; after a lone
// request a worker reads, runs each lone request it reads itself and passes the reading on;
// a batch or a quiet spell sends the reading home; reading order keeps its numbers; and the
// end of the input is acted on while a request still runs.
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

using namespace std::chrono_literals;
using zelk::testing::CapturedLines;
using zelk::testing::wait_until;

std::string request(std::string_view id, std::string_view cmd) {
  return R"({"id":")" + std::string(id) + R"(","cmd":")" + std::string(cmd) + "\"}\n";
}

// A host's reading over a pipe, its home thread of its own, with stand-in handlers: "hold…"
// waits for release(), anything else answers at once. The quick form notes the thread that
// read each request and passes it on; the handler notes the thread that ran it and its number.
struct Reading {
  explicit Reading(runtime::TaskPool& pool, std::chrono::milliseconds give_back_after = 10s,
                   std::function<void()> on_end = [] {}) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    in = fds[0];
    out = fds[1];
    auto dispatch = [this](std::string_view cmd, const nlohmann::json&) -> protocol::Answer {
      {
        std::lock_guard lock(mutex);
        ran_on[std::string(cmd)] = std::this_thread::get_id();
        arrivals[std::string(cmd)] = runtime::current_request_arrival();
      }
      if (cmd.starts_with("hold")) held.wait();
      return nlohmann::json(std::string(cmd));
    };
    auto quick = [this](std::string_view cmd,
                        const nlohmann::json&) -> std::optional<protocol::QuickAnswer> {
      std::lock_guard lock(mutex);
      read_on[std::string(cmd)] = std::this_thread::get_id();
      return std::nullopt;
    };
    tasks = std::make_unique<RequestTasks>(output, dispatch, pool, quick);
    input = std::make_unique<StdinRequests>(in, *output);
    leader = std::make_unique<RequestLeader>(*input, *tasks, pool, give_back_after,
                                             std::move(on_end));
    home = std::thread([this] {
      home_id = std::this_thread::get_id();
      leader->run();
    });
    while (home_id.load() == std::thread::id()) std::this_thread::yield();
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
    if (!released.exchange(true)) release_held.set_value();
  }
  bool answered(std::string_view id) const {
    const std::string head = R"({"id":")" + std::string(id) + "\"";
    for (const std::string& line : output->lines()) {
      if (line.starts_with(head)) return true;
    }
    return false;
  }
  bool ran(const std::string& cmd) {
    std::lock_guard lock(mutex);
    return ran_on.contains(cmd);
  }
  std::thread::id ran_on_thread(const std::string& cmd) {
    std::lock_guard lock(mutex);
    return ran_on.at(cmd);
  }
  std::thread::id read_on_thread(const std::string& cmd) {
    std::lock_guard lock(mutex);
    return read_on.at(cmd);
  }

  int in = -1;
  int out = -1;
  std::shared_ptr<CapturedLines> output = std::make_shared<CapturedLines>();
  std::mutex mutex;
  std::map<std::string, std::thread::id> ran_on;
  std::map<std::string, std::thread::id> read_on;
  std::map<std::string, std::uint64_t> arrivals;
  std::promise<void> release_held;
  std::shared_future<void> held = release_held.get_future().share();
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

TEST(RequestLeader, AfterALoneRequestAWorkerReadsAndRunsEachLoneRequestItselfWhileAnotherReadsOn) {
  runtime::TaskPool pool;
  warm(pool, 4);
  Reading r(pool);
  r.send(request("1", "first"));
  ASSERT_TRUE(wait_until([&] { return r.answered("1") && !r.leader->home_reads(); }));
  // The home thread read it and handed it on.
  EXPECT_EQ(r.read_on_thread("first"), r.home_id.load());
  EXPECT_NE(r.ran_on_thread("first"), r.home_id.load());

  r.send(request("2", "hold"));
  ASSERT_TRUE(wait_until([&] { return r.ran("hold"); }));
  EXPECT_EQ(r.ran_on_thread("hold"), r.read_on_thread("hold"));
  EXPECT_NE(r.ran_on_thread("hold"), r.home_id.load());

  // The reading went on elsewhere: the next request is read and answered while "hold" holds.
  r.send(request("3", "quick"));
  ASSERT_TRUE(wait_until([&] { return r.answered("3"); }));
  EXPECT_EQ(r.ran_on_thread("quick"), r.read_on_thread("quick"));
  EXPECT_NE(r.read_on_thread("quick"), r.read_on_thread("hold"));
  EXPECT_FALSE(r.answered("2"));
  r.release();
  ASSERT_TRUE(wait_until([&] { return r.answered("2"); }));
}

TEST(RequestLeader, WithNoIdleWorkerTheHomeThreadKeepsReadingAndHandsEveryRequestOn) {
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
  ASSERT_TRUE(wait_until([&] { return busy_started.load(); }));

  Reading r(pool);
  r.send(request("1", "first"));
  r.send(request("2", "second"));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(r.mutex);
    return r.read_on.size() == 2;
  }));
  EXPECT_EQ(r.read_on_thread("second"), r.home_id.load());
  EXPECT_TRUE(r.leader->home_reads());
  EXPECT_FALSE(r.ran("first"));
  busy_done.set_value();
  ASSERT_TRUE(wait_until([&] { return r.answered("1") && r.answered("2"); }));
  EXPECT_NE(r.ran_on_thread("first"), r.home_id.load());
  EXPECT_NE(r.ran_on_thread("second"), r.home_id.load());
  std::lock_guard lock(r.mutex);
  EXPECT_LT(r.arrivals.at("first"), r.arrivals.at("second"));
}

TEST(RequestLeader, ABatchOrAQuietSpellSendsTheReadingHome) {
  runtime::TaskPool pool;
  warm(pool, 4);
  Reading r(pool, 50ms);
  // A batch read by a worker goes to the pool, and home reads the flood.
  r.send(request("1", "first"));
  ASSERT_TRUE(wait_until([&] { return r.answered("1") && !r.leader->home_reads(); }));
  r.send(request("2", "b") + request("3", "c"));
  ASSERT_TRUE(wait_until([&] { return r.answered("2") && r.answered("3"); }));
  ASSERT_TRUE(wait_until([&] { return r.leader->home_reads(); }));
  EXPECT_NE(r.read_on_thread("b"), r.home_id.load());

  // A worker that reads nothing for the quiet spell gives the reading back.
  r.send(request("4", "d"));
  ASSERT_TRUE(wait_until([&] { return r.answered("4") && !r.leader->home_reads(); }));
  ASSERT_TRUE(wait_until([&] { return r.leader->home_reads(); }));
  r.send(request("5", "e"));
  ASSERT_TRUE(wait_until([&] { return r.answered("5"); }));
  EXPECT_EQ(r.read_on_thread("e"), r.home_id.load());
}

TEST(RequestLeader, RequestsKeepTheirReadingOrderWhereverTheyRun) {
  runtime::TaskPool pool;
  warm(pool, 4);
  Reading r(pool);
  r.send(request("1", "a"));  // read at home, run on the pool
  ASSERT_TRUE(wait_until([&] { return r.answered("1") && !r.leader->home_reads(); }));
  r.send(request("2", "hold"));  // read and run by a worker
  ASSERT_TRUE(wait_until([&] { return r.ran("hold"); }));
  r.send(request("3", "b") + request("4", "c"));  // a batch, for the pool
  ASSERT_TRUE(wait_until([&] { return r.answered("3") && r.answered("4"); }));
  r.send(request("5", "d"));
  ASSERT_TRUE(wait_until([&] { return r.answered("5"); }));
  r.release();
  ASSERT_TRUE(wait_until([&] { return r.answered("2"); }));
  std::lock_guard lock(r.mutex);
  EXPECT_EQ(r.arrivals, (std::map<std::string, std::uint64_t>{
                            {"a", 1}, {"hold", 2}, {"b", 3}, {"c", 4}, {"d", 5}}));
}

TEST(RequestLeader, TheEndOfInputIsActedOnWhileARequestRuns) {
  runtime::TaskPool pool;
  warm(pool, 4);
  std::atomic<bool> ended = false;
  Reading r(pool, 10s, [&ended] { ended = true; });
  r.send(request("1", "first"));
  ASSERT_TRUE(wait_until([&] { return r.answered("1") && !r.leader->home_reads(); }));
  r.send(request("2", "hold"));
  ASSERT_TRUE(wait_until([&] { return r.ran("hold"); }));
  r.end_input();
  // Acted on by the thread reading now, not after the held request.
  ASSERT_TRUE(wait_until([&] { return ended.load(); }));
  r.home.join();  // run() returns at the end of the input
  EXPECT_FALSE(r.answered("2"));
  r.release();
  r.tasks->wait_all();
  EXPECT_TRUE(r.answered("2"));
}

}  // namespace
}  // namespace zelk::host
