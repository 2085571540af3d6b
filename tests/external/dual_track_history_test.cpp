// The dual-track history and progress commands on a host without a store: the cap, the
// order, the summaries and their limits, and cancel while idle.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "core/service.h"
#include "external/dual_track_commands.h"
#include "services/host_services.h"

namespace zelk::external {
namespace {

using nlohmann::json;

// Sends history and progress commands to the dual-track request handler and checks the JSON it
// answers. The commands sent through call() read state_, so what a test expects depends on what it
// appended or cancelled before. An answer has two layers: an empty outer value means the command
// isn't a dual-track one, and the inner one holds a result or an error.
class DualTrackHistory : public ::testing::Test {
 protected:
  json call(std::string_view cmd, const json& args = json::object()) {
    auto answer = handle_dual_track_request(core_, state_, cmd, args);
    EXPECT_TRUE(answer && *answer) << cmd;
    return answer && *answer ? **answer : json();
  }

  core::CoreService core_{std::make_shared<services::HostServices>()};
  DualTrackState state_;
};

TEST_F(DualTrackHistory, KeepsTheNewest24AndSummarisesThem) {
  for (int i = 0; i < 30; ++i) {
    // Thirty go in and 24 stay, r6 to r29. The newest has a string as its diagnosis, which isn't a
    // list and so counts as 0.
    append_dual_track_report(core_, state_,
                             {{"id", "r" + std::to_string(i)},
                              {"prompt", std::string(300, 'p')},
                              {"diagnosis", i == 29 ? json("x") : json::array({"a", "b"})}});
  }
  const auto list = call("dual_track_history_list");
  // The count covers the reports kept, while the items stop at the default of 12.
  EXPECT_EQ(list["count"], 24);
  ASSERT_EQ(list["items"].size(), 12u);
  EXPECT_EQ(list["items"][0], json({{"id", "r29"},
                                    {"prompt", std::string(120, 'p')},
                                    {"winner", nullptr},
                                    {"score_zelk", nullptr},
                                    {"score_cli", nullptr},
                                    {"model", nullptr},
                                    {"diagnosis_count", 0}}));
  EXPECT_EQ(list["items"][1]["diagnosis_count"], 2);
  struct Case {
    json limit;
    std::size_t items;
  };
  // 0 is raised to 1 and 100 yields the 24 kept; a negative or a text limit falls back to 12.
  for (const auto& c : {Case{0, 1}, Case{100, 24}, Case{-3, 12}, Case{"5", 12}, Case{5, 5}}) {
    EXPECT_EQ(call("dual_track_history", {{"limit", c.limit}})["items"].size(), c.items) << c.limit;
  }
  EXPECT_EQ(call("dual_track_history_get", {{"id", "r6"}})["ok"], true);
  EXPECT_EQ(call("dual_track_history_get", {{"id", "r5"}})["ok"], false);  // dropped by the cap
}

TEST_F(DualTrackHistory, StatusSuiteAndCancelWhileIdle) {
  EXPECT_EQ(call("dual_track_cancel"), json({{"ok", true}, {"phase", "idle"}}));
  // Cancelling with nothing running still leaves its note for the next status call.
  EXPECT_EQ(call("dual_track_status")["live_notes"], json({"cancelled"}));
  const auto suite = call("dual_track_suite");
  EXPECT_EQ(suite["rounds"], 3);
  EXPECT_EQ(suite["prompts"][0]["body"], "Reply with exactly: DUAL_TRACK_SMOKE_OK");
  EXPECT_FALSE(handle_dual_track_request(core_, state_, "clilink_discover", json::object()));
}

}  // namespace
}  // namespace zelk::external
