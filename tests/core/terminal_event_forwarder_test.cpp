#include "core/terminal_event_forwarder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "core/handles.h"
#include "json/text_parser.h"
#include "protocol/wire.h"
#include "support/wait.h"
#include "text/base64.h"

namespace zelk::core {
namespace {

TEST(TerminalEventPayloads, OutputCarriesTheBytesUnchanged) {
  const auto surface = *text::Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");
  const terminal::OutputEvent out{surface,
                                  std::make_shared<const std::string>("\xff\x00"
                                                                      "a",
                                                                      3),
                                  7};
  EXPECT_EQ(zelk::json::dump_compact(terminal_output_payload(out)),
            R"({"data_base64":"/wBh","next_offset":10,"offset":7,)"
            R"("surface":"surface:0f0e0d0c-0b0a-4908-8706-050403020100"})");
}

TEST(TerminalEventPayloads, HandBuiltOutputLineMatchesTheGeneralWriter) {
  std::string buffer = "left over from an earlier, longer event line";
  // A NUL byte, control bytes and bytes that are not UTF-8 pass in the base64 untouched.
  for (const std::string& bytes : {std::string(), std::string("a"), std::string(32768, '\xfe'),
                                   std::string("\0a\x1b[0m\r\n\0\xff", 11)}) {
    const terminal::OutputEvent out{text::Uuid::new_v4(),
                                    std::make_shared<const std::string>(bytes), 1ull << 40};
    EXPECT_EQ(terminal_output_line(out, buffer),
              protocol::serialize_host_event("terminal-output", terminal_output_payload(out)));
  }
}

TEST(TerminalEventPayloads, AbsentExitFactsAreNull) {
  const auto surface = *text::Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");
  terminal::ExitEvent bare;
  bare.surface_id = surface;
  EXPECT_EQ(zelk::json::dump_compact(terminal_exit_payload(bare)),
            R"({"error":null,"exit_code":null,"expected":false,)"
            R"("surface":"surface:0f0e0d0c-0b0a-4908-8706-050403020100"})");
  terminal::ExitEvent failed = bare;
  failed.exit_code = -1;
  failed.error = "read failed";
  failed.expected = true;
  EXPECT_EQ(zelk::json::dump_compact(terminal_exit_payload(failed)),
            R"({"error":"read failed","exit_code":-1,"expected":true,)"
            R"("surface":"surface:0f0e0d0c-0b0a-4908-8706-050403020100"})");
}

// A front end that takes lines only while its gate is open; the first line written while it
// is closed holds the forwarder there.
class GatedSink : public protocol::EventSink {
 public:
  void write_line(std::string_view line) override {
    std::unique_lock lock(mutex_);
    ++writing_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    lines_.emplace_back(line);
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Blocks until a write has begun (and is held, when the gate is closed).
  void wait_writing() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return writing_ > 0; });
  }
  std::vector<nlohmann::json> events() {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& line : lines_) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int writing_ = 0;
  std::vector<std::string> lines_;
};

class ForwarderTest : public ::testing::Test {
 protected:
  ForwarderTest() { sink_->close(); }
  ~ForwarderTest() override { sink_->open(); }

  std::unique_ptr<TerminalEventTask> start() {
    return start_terminal_event_forwarder(events_.subscribe(), sink_);
  }
  void output(const text::Uuid& surface, std::uint64_t offset, std::string bytes) {
    events_.send(
        terminal::OutputEvent{surface, std::make_shared<const std::string>(bytes), offset});
  }
  void exit(const text::Uuid& surface, int code) {
    terminal::ExitEvent e;
    e.surface_id = surface;
    e.exit_code = code;
    events_.send(e);
  }
  // Every event the sink took, once the channel has ended and the forwarder with it.
  std::vector<nlohmann::json> finish(TerminalEventTask& task) {
    sink_->open();
    events_.close();
    task.finish(std::chrono::seconds(30));
    return sink_->events();
  }

  terminal::TerminalEvents events_ = terminal::new_terminal_events();
  std::shared_ptr<GatedSink> sink_ = std::make_shared<GatedSink>();
  const text::Uuid a_ = text::Uuid::new_v4(), b_ = text::Uuid::new_v4();
};

struct Seen {
  std::string surface;
  std::uint64_t offset, next;
  std::string data;
};

Seen seen(const nlohmann::json& e) {
  const auto& p = e["payload"];
  return {p["surface"], p["offset"], p["next_offset"],
          *text::base64_decode(p["data_base64"].get<std::string>())};
}

TEST_F(ForwarderTest, WaitingChunksOfOneSurfaceLeaveAsOneEvent) {
  auto task = start();
  output(a_, 0, "first");
  sink_->wait_writing();  // held in its write: the rest waits in the channel
  output(a_, 5, "ab");
  output(a_, 7, std::string("c\0d", 3));
  output(a_, 10, "e");
  output(b_, 0, "other");
  output(a_, 11, "f");  // follows on, but after another surface's chunk
  output(a_, 20, "g");  // not contiguous: output was lost in between
  const auto events = finish(*task);
  const std::string a = surface_handle(a_), b = surface_handle(b_);
  const std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, std::string>> want = {
      {a, 0, 5, "first"}, {a, 5, 11, std::string("abc\0de", 6)},
      {b, 0, 5, "other"}, {a, 11, 12, "f"},
      {a, 20, 21, "g"},
  };
  ASSERT_EQ(events.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "terminal-output");
    const Seen s = seen(events[i]);
    EXPECT_EQ(std::tie(s.surface, s.offset, s.next, s.data), want[i]) << i;
  }
}

TEST_F(ForwarderTest, AFrontEndThatStopsReadingLosesOutputButNoExit) {
  auto task = start();
  output(a_, 0, "x");
  sink_->wait_writing();
  std::uint64_t offset = 1;
  auto flood = [&](int events) {
    for (int i = 0; i < events; ++i, offset += 2) output(a_, offset, "yy");
  };
  flood(100);
  exit(b_, 3);
  flood(2 * static_cast<int>(terminal::kEventCapacity));  // the exit left the ring long ago
  exit(a_, 0);
  const auto events = finish(*task);

  std::vector<std::string> exits;
  std::uint64_t last_end = 0;
  int gaps = 0;
  for (const auto& e : events) {
    if (e["event"] == "terminal-exit") {
      exits.push_back(e["payload"]["surface"]);
      continue;
    }
    const Seen s = seen(e);
    EXPECT_GE(s.offset, last_end);
    if (s.offset != last_end) ++gaps;
    last_end = s.next;
  }
  EXPECT_EQ(exits, (std::vector<std::string>{surface_handle(b_), surface_handle(a_)}));
  EXPECT_EQ(gaps, 1);
  EXPECT_EQ(last_end, offset);
}

// While a terminal floods, its output gathers for a moment before it leaves; the pause is
// where the test sends what arrives meanwhile.
class FloodForwarderTest : public ForwarderTest {
 protected:
  FloodForwarderTest() { sink_->open(); }

  std::unique_ptr<TerminalEventTask> start_with(std::function<void()> during_pause) {
    return start_terminal_event_forwarder(events_.subscribe(), sink_,
                                          [this, during_pause](std::chrono::microseconds held) {
                                            EXPECT_GT(held.count(), 0);
                                            ++pauses_;
                                            if (during_pause) during_pause();
                                          });
  }

  // Blocks until the sink has taken `count` lines.
  void wait_lines(std::size_t count) {
    ASSERT_TRUE(zelk::testing::wait_until([&] { return sink_->events().size() >= count; }));
  }

  std::atomic<int> pauses_ = 0;
};

TEST_F(FloodForwarderTest, AFloodGathersWhatArrivesWhileItIsHeld) {
  const std::string full(32 * 1024, 'x');
  int sent = 1;
  auto task = start_with([&] {
    // One more chunk follows while the first is held, then the flood stops.
    if (sent < 2) output(a_, full.size() * sent++, full);
  });
  output(a_, 0, full);
  wait_lines(1);
  const auto events = finish(*task);
  ASSERT_EQ(events.size(), 1u);
  const Seen s = seen(events[0]);
  EXPECT_EQ(s.offset, 0u);
  EXPECT_EQ(s.next, 2 * full.size());
  EXPECT_EQ(s.data, full + full);
  EXPECT_EQ(pauses_, 2);  // the last hold found nothing new and let the output go
}

TEST_F(FloodForwarderTest, AShortChunkAmidAFloodDoesNotEndTheHold) {
  const std::string full(32 * 1024, 'x');
  const std::string short_part(5 * 1024, 's');
  // What each hold gathers: first a full chunk and the short one a reader leaves when it
  // finds the terminal empty for a moment, then the flood's next full chunk.
  std::vector<std::vector<std::string>> holds = {{full, short_part}, {full}};
  std::size_t offset = full.size();
  auto task = start_with([&] {
    if (holds.empty()) return;
    for (const auto& part : holds.front()) {
      output(a_, offset, part);
      offset += part.size();
    }
    holds.erase(holds.begin());
  });
  output(a_, 0, full);
  wait_lines(1);
  const auto events = finish(*task);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(seen(events[0]).data, full + full + short_part + full);
  EXPECT_EQ(pauses_, 2);
}

TEST_F(FloodForwarderTest, ASlowFloodStillLeavesEveryFewHolds) {
  const std::string full(16 * 1024, 'z');
  std::atomic<std::size_t> sent = 0;
  auto send_next = [&] { output(a_, full.size() * sent++, full); };
  // Too slow ever to fill an event: one chunk arrives during each hold.
  auto task = start_with([&] {
    if (sent < 10) send_next();
  });
  send_next();
  wait_lines(1);
  send_next();  // the flood goes on after the output left
  wait_lines(2);
  // The flood is over: an echo after it leaves at once.
  const int pauses_in_flood = pauses_;
  output(a_, full.size() * sent, "$");
  wait_lines(3);
  EXPECT_EQ(pauses_, pauses_in_flood);
  const auto events = finish(*task);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(seen(events[2]).data, "$");
  // The first chunk and the two that came during its holds, then the next three.
  EXPECT_EQ(seen(events[0]).next, 3 * full.size());
  EXPECT_EQ(seen(events[1]).offset, 3 * full.size());
  EXPECT_EQ(seen(events[1]).next, 6 * full.size());
}

TEST_F(FloodForwarderTest, SmallOutputAndExitsLeaveWithoutAHold) {
  auto task = start_with({});
  output(a_, 0, "$ ");
  sink_->wait_writing();
  exit(a_, 0);
  const auto events = finish(*task);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(seen(events[0]).data, "$ ");
  EXPECT_EQ(events[1]["event"], "terminal-exit");
  EXPECT_EQ(pauses_, 0);
}

TEST_F(FloodForwarderTest, AnExitDuringTheHoldFollowsTheHeldOutput) {
  const std::string full(20 * 1024, 'y');
  auto task = start_with([&] { exit(a_, 7); });
  output(a_, 0, full);
  wait_lines(2);
  const auto events = finish(*task);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(seen(events[0]).data, full);
  EXPECT_EQ(events[1]["event"], "terminal-exit");
  EXPECT_EQ(events[1]["payload"]["exit_code"], 7);
}

// While the forwarder's thread holds a flood, a sender hands nothing on, with room in the
// output or without: the hold is the thread's, and the sender's echo follows the held
// output from the thread.
TEST_F(FloodForwarderTest, ASenderLeavesAGatheringFloodToTheThread) {
  struct WritingThreads : protocol::EventSink {
    void write_line(std::string_view line) override {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
      threads.push_back(std::this_thread::get_id());
    }
    bool has_room(std::size_t) const override { return true; }
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
  };
  auto sink = std::make_shared<WritingThreads>();
  const std::string full(32 * 1024, 'x');
  std::function<void()> hand_on;
  std::thread::id sender;
  int holds = 0;
  auto task =
      start_terminal_event_forwarder(events_.subscribe(), sink, [&](std::chrono::microseconds) {
        if (++holds > 1) return;
        std::thread([&] {
          sender = std::this_thread::get_id();
          output(b_, 0, "$");
          hand_on();
        }).join();
      });
  hand_on = task->hand_on_now();
  output(a_, 0, full);
  ASSERT_TRUE(zelk::testing::wait_until([&] {
    std::lock_guard lock(sink->mutex);
    return sink->lines.size() >= 2;
  }));
  events_.close();
  task->finish(std::chrono::seconds(30));
  std::lock_guard lock(sink->mutex);
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_EQ(seen(nlohmann::json::parse(sink->lines[0])).data, full);
  EXPECT_EQ(seen(nlohmann::json::parse(sink->lines[1])).data, "$");
  EXPECT_NE(sink->threads[0], sender);
  EXPECT_NE(sink->threads[1], sender);
}

// A terminal that ends does not wait out the hold its flood began: its exit ends the hold,
// and its last output and the exit leave at once.
TEST(TerminalEventTaskHold, AnExitEndsTheHold) {
  auto events = terminal::new_terminal_events();
  std::mutex mutex;
  std::vector<std::string> handed_on;
  std::atomic<int> holds = 0;
  TerminalEventTask task(
      events.subscribe(),
      [&](const terminal::TerminalEvent& e) {
        std::lock_guard lock(mutex);
        handed_on.push_back(std::holds_alternative<terminal::ExitEvent>(e) ? "exit" : "output");
      },
      [](std::uint64_t) {}, {},
      [&] { return holds++ == 0 ? std::chrono::hours(1) : std::chrono::hours(0); });
  // Whatever happens below, the channel's end lets the task go.
  const std::shared_ptr<void> closing(nullptr, [&](void*) { events.close(); });
  ASSERT_TRUE(zelk::testing::wait_until([&] { return holds > 0; }));  // the hold has begun
  const auto surface = text::Uuid::new_v4();
  events.send(terminal::OutputEvent{surface, std::make_shared<const std::string>("x"), 0});
  terminal::ExitEvent exit;
  exit.surface_id = surface;
  events.send(exit);
  ASSERT_TRUE(zelk::testing::wait_until([&] {
    std::lock_guard lock(mutex);
    return handed_on.size() == 2;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(handed_on, (std::vector<std::string>{"output", "exit"}));
}

// A sender's turn: while the task's thread waits (here in a hold, with nothing in hand), a
// sender hands on the oldest event waiting and lets it go from its own thread, one event a
// turn, leaving the rest to the thread; it does nothing where it may not, or once the task
// has finished.
TEST(TerminalEventTaskSender, ASenderHandsOnTheOldestEventAndLetsItGo) {
  auto events = terminal::new_terminal_events();
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::thread::id>> handed_on;  // offset, thread
  std::vector<std::thread::id> idles;
  std::atomic<int> holds = 0;
  std::atomic<bool> may = true;
  std::function<void()> hand_on;
  std::latch hand_on_set(1);  // the task's thread pauses at once; hand_on is set after it starts
  std::thread::id sender;
  auto send = [&](std::uint64_t offset) {
    events.send(terminal::OutputEvent{text::Uuid::new_v4(),
                                      std::make_shared<const std::string>("x"), offset});
  };
  TerminalEventTask task(
      events.subscribe(),
      [&](const terminal::TerminalEvent& e) {
        std::lock_guard lock(mutex);
        handed_on.emplace_back(std::get<terminal::OutputEvent>(e).offset,
                               std::this_thread::get_id());
      },
      [](std::uint64_t) {},
      [&] {
        std::lock_guard lock(mutex);
        idles.push_back(std::this_thread::get_id());
      },
      [&] { return holds == 0 ? std::chrono::microseconds(1) : std::chrono::microseconds(0); },
      [&](std::chrono::microseconds) {
        ++holds;
        hand_on_set.wait();
        std::thread([&] {
          sender = std::this_thread::get_id();
          may = false;
          send(0);
          hand_on();  // may not: nothing handed on
          may = true;
          send(1);
          hand_on();  // takes 0, the oldest, and lets it go
        }).join();
      },
      [&] { return may.load(); });
  hand_on = task.hand_on_now();
  hand_on_set.count_down();
  ASSERT_TRUE(zelk::testing::wait_until([&] {
    std::lock_guard lock(mutex);
    return handed_on.size() == 2;
  }));
  events.close();
  task.finish(std::chrono::seconds(30));
  std::lock_guard lock(mutex);
  ASSERT_EQ(handed_on.size(), 2u);
  EXPECT_EQ(handed_on[0].first, 0u);
  EXPECT_EQ(handed_on[0].second, sender);
  EXPECT_EQ(handed_on[1].first, 1u);
  EXPECT_NE(handed_on[1].second, sender);
  EXPECT_NE(std::find(idles.begin(), idles.end(), sender), idles.end());
  const std::size_t before = handed_on.size();
  send(2);
  hand_on();  // finished: nothing more
  EXPECT_EQ(handed_on.size(), before);
}

}  // namespace
}  // namespace zelk::core
