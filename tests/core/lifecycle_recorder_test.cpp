#include "core/lifecycle_recorder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "core/resize_saves.h"
#include "core/terminal_control.h"
#include "terminal/service.h"
#include "terminal_fixture.h"

namespace zelk::core::testing {
namespace {

using workspace::TerminalLifecycleStatus;

class LifecycleRecorderTest : public TerminalTest {
 protected:
  // A workspace whose terminal surface has no shell: exits are synthesised.
  MadeTerminal make_unstarted() {
    auto made = create_workspace(core(), "W", std::nullopt);
    EXPECT_TRUE(made);
    const auto id = *parse_workspace_handle(made->handle);
    return made_in(id, workspace(id).panes.front().surfaces.front().id);
  }
  static terminal::TerminalEvent exit_event(const MadeTerminal& t, std::optional<int> code,
                                            const char* error, bool expected) {
    terminal::ExitEvent exit;
    exit.surface_id = t.surface;
    exit.exit_code = code;
    if (error) exit.error = error;
    exit.expected = expected;
    return exit;
  }
};

TEST_F(LifecycleRecorderTest, ExitsBecomeTheStoredStatus) {
  auto stored = attach_store();
  struct Case {
    std::optional<int> code;
    const char* error;
    bool expected;
    TerminalLifecycleStatus status;
  };
  const Case cases[] = {
      {0, nullptr, false, TerminalLifecycleStatus::Exited},
      {1, nullptr, false, TerminalLifecycleStatus::Failed},
      {1, nullptr, true, TerminalLifecycleStatus::Exited},
      {std::nullopt, nullptr, false, TerminalLifecycleStatus::Exited},
      {std::nullopt, "pty read failed", true, TerminalLifecycleStatus::Failed},
  };
  for (const auto& c : cases) {
    const auto t = make_unstarted();
    ASSERT_TRUE(apply_lifecycle_event(core(), exit_event(t, c.code, c.error, c.expected)));
    const auto s = state(t);
    EXPECT_EQ(s.status, c.status) << c.code.value_or(-1) << " " << c.expected;
    EXPECT_EQ(s.exit_code, c.code);
    EXPECT_EQ(s.error, c.error ? std::optional<std::string>(c.error) : std::nullopt);
    const auto saved = saved_state(*stored, t);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, c.status);
  }

  // Output and exits of surfaces nobody holds change nothing and are no fault.
  const auto t = make_unstarted();
  EXPECT_TRUE(apply_lifecycle_event(
      core(), terminal::OutputEvent{t.surface, std::make_shared<const std::string>("x"), 0}));
  EXPECT_EQ(state(t).status, TerminalLifecycleStatus::Starting);
  EXPECT_TRUE(apply_lifecycle_event(
      core(), exit_event(made_in(t.workspace, text::Uuid::new_v4()), 1, nullptr, false)));
}

TEST_F(LifecycleRecorderTest, ExpectedExitOfAReplacedShellIsIgnored) {
  const auto t = make_running();
  ASSERT_TRUE(restart_terminal(core(), t.handle));
  ASSERT_TRUE(apply_lifecycle_event(core(), exit_event(t, 9, nullptr, true)));
  EXPECT_EQ(state(t).status, TerminalLifecycleStatus::Running);
  EXPECT_FALSE(state(t).exit_code);
}

// The next exit of one of `surfaces` that the receiver sees, as it was sent.
std::optional<terminal::TerminalEvent> next_exit_among(terminal::TerminalEventReceiver& rx,
                                                       const std::set<text::Uuid>& surfaces) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (auto now = std::chrono::steady_clock::now(); now < deadline;
       now = std::chrono::steady_clock::now()) {
    auto item = rx.recv_for(deadline - now);
    if (!item) continue;
    if (std::holds_alternative<runtime::Closed>(*item)) break;
    const auto* event = std::get_if<terminal::TerminalEvent>(&*item);
    const auto* exit = event ? std::get_if<terminal::ExitEvent>(event) : nullptr;
    if (exit && surfaces.contains(exit->surface_id)) return *event;
  }
  return std::nullopt;
}

std::optional<terminal::TerminalEvent> next_exit(terminal::TerminalEventReceiver& rx,
                                                 const text::Uuid& surface) {
  return next_exit_among(rx, {surface});
}

// The old shell ends by itself, and its exit reaches the recorder only after a restart put a
// new shell in its place: the surface and the new session stay running. The new shell's own
// exit is recorded as ever.
TEST_F(LifecycleRecorderTest, LateExitOfAReplacedShellLeavesItsSuccessorAlone) {
  auto stored = attach_store();
  auto rx = terminals().subscribe_events();
  const auto t = make_running();
  write(t, "exit 7\n");
  const auto old_exit = next_exit(rx, t.surface);
  ASSERT_TRUE(old_exit);
  ASSERT_TRUE(restart_terminal(core(), t.handle));

  ASSERT_TRUE(apply_lifecycle_event(core(), *old_exit));
  EXPECT_EQ(state(t).status, TerminalLifecycleStatus::Running);
  EXPECT_FALSE(state(t).exit_code);
  EXPECT_EQ(saved_state(*stored, t)->status, TerminalLifecycleStatus::Running);
  EXPECT_TRUE(terminals().session_info(t.surface)->running);

  write(t, "exit 5\n");
  const auto new_exit = next_exit(rx, t.surface);
  ASSERT_TRUE(new_exit);
  ASSERT_TRUE(apply_lifecycle_event(core(), *new_exit));
  EXPECT_EQ(state(t).status, TerminalLifecycleStatus::Failed);
  EXPECT_EQ(state(t).exit_code, 5);
  EXPECT_EQ(saved_state(*stored, t)->exit_code, 5);
  EXPECT_FALSE(terminals().session_info(t.surface)->running);
}

TEST_F(LifecycleRecorderTest, RecorderFollowsRealShellsUntilTheServiceGoes) {
  auto stored = attach_store();
  auto recorder = spawn_terminal_lifecycle_recorder(service_);
  const auto t = make_running();
  write(t, "echo last$((1+1)); exit 3\n");
  // The state changes in memory before it is saved, so wait for the saved copy.
  std::optional<workspace::TerminalSurfaceState> saved;
  ASSERT_TRUE(zelk::testing::wait_until([&] {
    saved = saved_state(*stored, t);
    return saved && saved->status == TerminalLifecycleStatus::Failed;
  }));
  EXPECT_EQ(state(t).exit_code, 3);
  EXPECT_EQ(saved->exit_code, 3);
  // The last output was captured with the exit.
  EXPECT_NE(workspace::decode_base64(saved->scrollback_base64)->find("last2"), std::string::npos);

  // It holds the service only weakly: dropping the last reference ends it.
  service_.reset();
  recorder->finish(std::chrono::seconds(10));
}

// Exits that pile up while the recorder is busy are saved together: each ending shell's
// status reaches the store, even when the last reference to the service goes while they
// are being taken (as when the host closes with its shells).
TEST_F(LifecycleRecorderTest, ExitsTakenTogetherAreAllSavedBeforeTheServiceGoes) {
  auto stored = attach_store();
  std::mutex mutex;
  std::condition_variable changed;
  int taken = 0;
  int released_up_to = 1;
  // Each exit after the first is held as it is taken until the test lets it go.
  auto recorder = spawn_terminal_lifecycle_recorder(service_, [&](const terminal::TerminalEvent&) {
    std::unique_lock lock(mutex);
    const int number = ++taken;
    changed.notify_all();
    changed.wait(lock, [&] { return number <= released_up_to; });
  });
  auto release = [&](int up_to) {
    std::lock_guard lock(mutex);
    released_up_to = up_to;
    changed.notify_all();
  };
  auto wait_taken = [&](int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return taken >= count; });
  };
  std::unique_ptr<void, std::function<void(void*)>> released(&taken, [&](void*) { release(99); });
  const auto first = make_running();
  const MadeTerminal ending[] = {first, add_running(first), add_running(first)};
  auto watch = terminals().subscribe_events();

  write(ending[0], "exit 3\n");
  ASSERT_TRUE(wait_taken(1));
  write(ending[1], "exit 4\n");
  write(ending[2], "exit 5\n");
  ASSERT_TRUE(wait_taken(2));
  // Both later exits have been sent (in either order): the third waits behind the second,
  // so the two are taken together.
  std::set<text::Uuid> sent;
  while (sent.size() < 2) {
    const auto exit = next_exit_among(watch, {ending[1].surface, ending[2].surface});
    ASSERT_TRUE(exit);
    sent.insert(std::get<terminal::ExitEvent>(*exit).surface_id);
  }
  release(2);
  ASSERT_TRUE(wait_taken(3));

  service_.reset();
  release(3);
  recorder->finish(std::chrono::seconds(10));
  for (int i = 0; i < 3; ++i) {
    const auto saved = saved_state(*stored, ending[i]);
    ASSERT_TRUE(saved) << i;
    EXPECT_EQ(saved->status, TerminalLifecycleStatus::Failed) << i;
    EXPECT_EQ(saved->exit_code, 3 + i);
  }
}

// The recorder is held on the first event it takes while one shell ends and another floods
// the channel with far more output than it holds; the end is still recorded.
TEST_F(LifecycleRecorderTest, NoOutputFloodMakesTheRecorderLoseAnExit) {
  std::mutex mutex;
  std::condition_variable changed;
  bool taken = false, go = false;
  auto recorder = spawn_terminal_lifecycle_recorder(service_, [&](const terminal::TerminalEvent&) {
    std::unique_lock lock(mutex);
    if (taken) return;
    taken = true;
    changed.notify_all();
    changed.wait(lock, [&] { return go; });
  });
  auto release = [&] {
    std::lock_guard lock(mutex);
    go = true;
    changed.notify_all();
  };
  // Let go of the recorder however the test ends, before it is joined.
  std::unique_ptr<void, std::function<void(void*)>> released(&go, [&](void*) { release(); });
  const auto flooding = make_running();
  const auto ending = add_running(flooding);
  auto watch = terminals().subscribe_events();

  write(ending, "exit 5\n");
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return taken; });
  }
  // Wait, on a receiver of the test's own, for the end and then for many times the
  // channel's capacity of output after it.
  write(flooding, "head -c 40000000 /dev/zero | tr '\\0' a\n");
  bool ended = false;
  std::uint64_t after = 0;
  while (after < 2 * terminal::kEventCapacity) {
    auto item = watch.recv();
    ASSERT_FALSE(std::holds_alternative<runtime::Closed>(item));
    if (auto* lag = std::get_if<runtime::Lagged>(&item)) {
      if (ended) after += lag->missed;
    } else if (const auto* e = std::get_if<terminal::ExitEvent>(&std::get<0>(item))) {
      if (e->surface_id == ending.surface) ended = true;
    } else if (ended) {
      ++after;
    }
  }
  release();
  ASSERT_TRUE(zelk::testing::wait_until([&] {
    const auto s = state(ending);
    return s.status == TerminalLifecycleStatus::Failed;
  }));
  EXPECT_EQ(state(ending).exit_code, 5);
  (void)terminals().stop_session(flooding.surface);
}

// Delayed calls fired by the test.
class ManualCalls : public DelayedCalls {
 public:
  std::uint64_t after(std::chrono::milliseconds, std::function<void()> call) override {
    calls_[++next_] = std::move(call);
    return next_;
  }
  void cancel(std::uint64_t id) override { calls_.erase(id); }
  std::size_t waiting() const { return calls_.size(); }
  // Fires every waiting call, oldest first.
  void fire_all() {
    auto due = std::move(calls_);
    calls_.clear();
    for (auto& [id, call] : due) call();
  }
  std::function<void()> take(std::uint64_t id) {
    auto call = std::move(calls_.at(id));
    calls_.erase(id);
    return call;
  }
  std::uint64_t last_id() const { return next_; }

 private:
  std::map<std::uint64_t, std::function<void()>> calls_;
  std::uint64_t next_ = 0;
};

struct CountedSaves {
  std::map<text::Uuid, int> saves;
  std::function<void()> during_save;
  ResizeSaves::Save fn() {
    return [this](const text::Uuid& w) -> std::expected<void, std::string> {
      ++saves[w];
      if (during_save) during_save();
      return {};
    };
  }
};

TEST(ResizeSavesTest, OneSavePerBurstAndPerWorkspace) {
  auto calls = std::make_shared<ManualCalls>();
  CountedSaves counted;
  ResizeSaves queue(counted.fn(), calls);
  const auto a = text::Uuid::new_v4(), b = text::Uuid::new_v4();
  for (int i = 0; i < 10; ++i) queue.record(a);
  queue.record(b);
  EXPECT_EQ(calls->waiting(), 2u);  // each resize replaced the previous wait
  EXPECT_TRUE(queue.pending(a));
  calls->fire_all();
  EXPECT_EQ(counted.saves[a], 1);
  EXPECT_EQ(counted.saves[b], 1);
  EXPECT_FALSE(queue.pending(a));
  calls->fire_all();
  EXPECT_EQ(counted.saves[a], 1);
}

TEST(ResizeSavesTest, AStaleCallNeverSavesEarly) {
  auto calls = std::make_shared<ManualCalls>();
  CountedSaves counted;
  ResizeSaves queue(counted.fn(), calls);
  const auto a = text::Uuid::new_v4();
  queue.record(a);
  // A timer that came due just as the next resize arrived.
  auto stale = calls->take(calls->last_id());
  queue.record(a);
  stale();
  EXPECT_EQ(counted.saves[a], 0);
  EXPECT_TRUE(queue.pending(a));
  calls->fire_all();
  EXPECT_EQ(counted.saves[a], 1);
}

TEST(ResizeSavesTest, AResizeDuringASaveGetsItsOwnSave) {
  auto calls = std::make_shared<ManualCalls>();
  CountedSaves counted;
  ResizeSaves queue(counted.fn(), calls);
  const auto a = text::Uuid::new_v4();
  bool resized_again = false;
  counted.during_save = [&] {
    if (resized_again) return;
    resized_again = true;
    queue.record(a);
  };
  queue.record(a);
  calls->fire_all();
  EXPECT_EQ(counted.saves[a], 1);
  EXPECT_TRUE(queue.pending(a));
  calls->fire_all();
  EXPECT_EQ(counted.saves[a], 2);
}

TEST(ResizeSavesTest, WaitingSavesAreWrittenWhenTheQueueGoes) {
  auto calls = std::make_shared<ManualCalls>();
  CountedSaves counted;
  const auto a = text::Uuid::new_v4();
  std::function<void()> late;
  {
    ResizeSaves queue(counted.fn(), calls);
    queue.record(a);
    late = calls->take(calls->last_id());
  }
  EXPECT_EQ(counted.saves[a], 1);
  late();  // its timer fires after all: nothing more
  EXPECT_EQ(counted.saves[a], 1);
}

TEST(ResizeSavesTest, RealTimersSaveAfterTheQuietPeriod) {
  std::atomic<int> saves = 0;
  ResizeSaves queue(
      [&](const text::Uuid&) -> std::expected<void, std::string> {
        ++saves;
        return std::unexpected("disk full");  // a failed save is logged, not retried
      },
      pool_delayed_calls(), std::chrono::milliseconds(5));
  const auto a = text::Uuid::new_v4();
  queue.record(a);
  ASSERT_TRUE(zelk::testing::wait_until([&] { return saves == 1 && !queue.pending(a); }));
}

}  // namespace
}  // namespace zelk::core::testing
