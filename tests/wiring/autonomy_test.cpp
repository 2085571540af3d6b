// The autonomy pipeline's states, driven through its commands on a pipeline of the test's
// own.
#include "wiring/autonomy.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zelk::wiring {
namespace {

using Json = nlohmann::json;

// Unwraps a reply that must succeed. A refusal is recorded as a failure with its error text, and a
// null Json comes back so that the test can go on; `error()` is evaluated just on that failing
// path.
Json ok(AutonomyPipeline::Reply reply) {
  EXPECT_TRUE(reply) << reply.error();
  return reply ? *reply : Json();
}

TEST(Autonomy, FirstStatusIsIdle) {
  AutonomyPipeline p;
  EXPECT_FALSE(p.running());
  // The whole object is compared, so an added, missing or renamed key fails here as well as a
  // changed value. A goal not yet given is null, not an empty text.
  EXPECT_EQ(
      ok(p.status()),
      Json({{"active", false},
            {"cancelled", false},
            {"current_step", 0},
            {"goal", nullptr},
            {"iterations_done", 0},
            {"last_error", nullptr},
            {"max_iterations", 12},
            {"message",
             "Autonomy pipeline idle (host preview \u2014 local status only, no mesh workers)"},
            {"phase", "idle"},
            {"status", "idle"},
            {"steps", Json::array()},
            {"steps_completed", 0},
            {"steps_total", 0},
            {"timed_out", false},
            {"timeout_secs", 600}}));
}

TEST(Autonomy, ThreeObservationsCompleteTheGoal) {
  AutonomyPipeline p;
  // The goal is trimmed at both ends, and the no-break space U+00A0 counts as a blank just as the
  // plain spaces and the newline do.
  Json started = ok(p.start("  \u00a0tidy the logs\n"));
  EXPECT_EQ(started["goal"], "tidy the logs");
  EXPECT_EQ(started["steps"][0], Json({{"action", "Clarify goal: tidy the logs"},
                                       {"attempts", 1},
                                       {"error", nullptr},
                                       {"index", 0},
                                       {"max_retries", 2},
                                       {"observation", nullptr},
                                       {"status", "running"}}));
  EXPECT_EQ(started["steps"][1]["status"], "pending");
  EXPECT_TRUE(p.running());

  // An observation completes the running step and starts the next. Messages count steps from 1
  // while `index` and `current_step` count from 0, so index 0 is reported as step 1.
  Json first = ok(p.observe(""));
  EXPECT_EQ(first["message"], "Observed step 1; advanced to step 2");
  EXPECT_EQ(first["steps"][0]["observation"], "");  // an empty text, not null
  EXPECT_EQ(first["steps"][1]["status"], "running");
  EXPECT_EQ(first["steps"][1]["attempts"], 1);
  EXPECT_EQ(ok(p.observe("two"))["message"], "Observed step 2; advanced to step 3");
  Json done = ok(p.observe("three"));
  EXPECT_EQ(done["message"], "Autonomy pipeline completed (host preview)");
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["active"], false);
  // After the last step `current_step` is one past the last index: three steps have indexes 0 to
  // 2, and it ends at 3.
  EXPECT_EQ(done["current_step"], 3);
  EXPECT_EQ(done["steps_completed"], 3);
  EXPECT_EQ(done["iterations_done"], 3);
  EXPECT_EQ(p.observe("four").error(), "pipeline not running");
  // The refused fourth observation left no trace, neither in `last_error` nor in the counters.
  EXPECT_EQ(ok(p.status()), done);
}

TEST(Autonomy, GoalIsClippedByCharactersNotBytes) {
  // 79 letters and one two-byte letter make 80 characters but 81 bytes in UTF-8. A limit of 80
  // bytes would clip this goal, while the limit of 80 characters keeps it whole; one more "b"
  // makes 81 characters, so the first 80 stay and an ellipsis follows.
  const std::string eighty = std::string(79, 'a') + "\u00e9";
  const struct {
    std::string goal;
    std::string action;
  } cases[] = {
      {eighty, "Clarify goal: " + eighty},
      {eighty + "b", "Clarify goal: " + eighty + "\u2026"},
  };
  for (const auto& c : cases) {
    AutonomyPipeline p;
    EXPECT_EQ(ok(p.start(c.goal))["steps"][0]["action"], c.action);
  }
}

TEST(Autonomy, EmptyGoalChangesNothing) {
  AutonomyPipeline p;
  const Json running = ok(p.start("keep me"));
  for (const char* goal : {"", "   ", "\t\n"}) {
    EXPECT_EQ(p.start(goal).error(), "goal cannot be empty");
  }
  // A refused start leaves the run in progress as it was, its goal and running step included.
  EXPECT_EQ(ok(p.status()), running);
}

TEST(Autonomy, StopAndCancel) {
  AutonomyPipeline p;
  ok(p.start("goal"));
  ok(p.observe("one"));
  Json stopped = ok(p.stop());
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_EQ(stopped["cancelled"], false);
  EXPECT_EQ(stopped["current_step"], 1);
  EXPECT_EQ(stopped["steps"][0]["status"], "completed");
  // This step was running after the first observation. Stopping puts it back to pending, while the
  // completed step before it keeps its state.
  EXPECT_EQ(stopped["steps"][1]["status"], "pending");
  EXPECT_EQ(stopped["steps"][2]["status"], "pending");
  EXPECT_EQ(p.observe("x").error(), "pipeline not running");

  ok(p.start("goal"));
  ok(p.observe("one"));
  Json cancelled = ok(p.cancel());
  EXPECT_EQ(cancelled["status"], "stopped");
  EXPECT_EQ(cancelled["cancelled"], true);
  EXPECT_EQ(cancelled["last_error"], "cancelled by user");
  EXPECT_EQ(cancelled["message"], "Autonomy pipeline cancelled");
  EXPECT_EQ(cancelled["steps"][1]["status"], "running");  // cancel leaves the steps alone
  // Stopping after a cancel clears the `cancelled` flag but keeps the error text; the text goes
  // away with the next start.
  Json after = ok(p.stop());
  EXPECT_EQ(after["cancelled"], false);
  EXPECT_EQ(after["last_error"], "cancelled by user");

  Json restarted = ok(p.start("again"));
  EXPECT_EQ(restarted["last_error"], nullptr);
  EXPECT_EQ(restarted["cancelled"], false);
  EXPECT_EQ(restarted["iterations_done"], 0);
}

TEST(Autonomy, StopBeforeAnyStartHasNoSteps) {
  // Stop and cancel each get a fresh pipeline, so that each command meets the state before any
  // start.
  AutonomyPipeline stop_first;
  Json stopped = ok(stop_first.stop());
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_EQ(stopped["steps"], Json::array());
  AutonomyPipeline cancel_first;
  EXPECT_EQ(ok(cancel_first.cancel())["status"], "stopped");
}

// Six threads compete for three steps. Each accepted observation must use up exactly one step, so
// three succeed and the other three find the pipeline already finished, in whatever order the
// threads run.
TEST(Autonomy, ConcurrentObservationsCompleteEachStepOnce) {
  AutonomyPipeline p;
  ok(p.start("race"));
  std::atomic<int> accepted = 0;
  std::atomic<int> refused = 0;
  std::vector<std::thread> observers;
  for (int i = 0; i < 6; ++i) {
    // `i` is captured by value because the loop goes on changing it while the thread runs. The
    // pipeline and the counters are shared by reference, which holds because all threads are
    // joined before these go out of scope.
    observers.emplace_back([&, i] {
      auto reply = p.observe("observer " + std::to_string(i));
      (reply ? accepted : refused)++;
      if (!reply) {
        EXPECT_EQ(reply.error(), "pipeline not running");
      }
    });
  }
  for (auto& t : observers) t.join();
  EXPECT_EQ(accepted, 3);
  EXPECT_EQ(refused, 3);
  Json done = ok(p.status());
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["iterations_done"], 3);
  EXPECT_EQ(done["steps_completed"], 3);
}

}  // namespace
}  // namespace zelk::wiring
