/*
 * Sends session commands by name through the dispatcher to a service built over the fixture's core
 * and folder. The answer has two layers: the outer is empty for a name the dispatcher does not
 * claim, and the inner holds the JSON or an error. The commands share one snapshot file, so what
 * load, verify and apply answer depends on whether a save came before; the selftest does the whole
 * round trip in one call.
 */
#include "session/commands.h"

#include <gtest/gtest.h>

#include "session/service.h"
#include "session_fixture.h"

namespace zelk::session::testing {
namespace {

namespace fs = std::filesystem;

class CommandsTest : public SessionTest {
 protected:
  // The base set-up goes first, since the session service is built on the core that the fixture
  // holds.
  void SetUp() override {
    SessionTest::SetUp();
    service_ = std::make_shared<SessionService>(service_ptr(), [this] { return dir(); });
  }
  // The service_ member below hides the inherited one, so the core's has to be named through
  // CoreTest.
  std::shared_ptr<core::CoreService> service_ptr() { return CoreTest::service_; }
  json ok(std::string_view cmd, const json& args = json::object()) {
    auto answer = dispatch_session_snapshot_command(*service_, cmd, args);
    EXPECT_TRUE(answer) << cmd << " not claimed";
    if (!answer) return json();
    EXPECT_TRUE(*answer) << cmd << ": " << answer->error();
    return *answer ? **answer : json();
  }

  std::shared_ptr<SessionService> service_;
};

TEST_F(CommandsTest, ClaimsExactlyItsSixNames) {
  // Near misses: other letter case, a shorter name, a trailing space. Names are matched whole and
  // exactly.
  for (const char* cmd : {"session_snapshot_SAVE", "session_snapshot", "session_snapshot_save ",
                          "workspace_list", "session_snapshot_restore"}) {
    EXPECT_FALSE(dispatch_session_snapshot_command(*service_, cmd, json::object())) << cmd;
  }
  // The path needs neither the file nor its folder.
  EXPECT_EQ(ok("session_snapshot_path"), json({{"path", file().string()}}));
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_EQ(ok("session_snapshot_load")["ok"], false);
  EXPECT_EQ(ok("session_snapshot_verify")["issues"], json::array({"snapshot file missing"}));
  EXPECT_EQ(ok("session_snapshot_apply")["ok"], true);
  EXPECT_EQ(ok("session_snapshot_save", {{"reason", "r"}})["snapshot"]["reason"], "r");
  EXPECT_EQ(ok("session_snapshot_load")["reason"], "r");
}

TEST_F(CommandsTest, SelftestRoundTripsAndLeavesItsOwnSave) {
  store_chrome({{"sidebar_width", 300}});
  // With null arguments there is no object to put a reason in, so the save falls back to its own,
  // whereas the object passed later has its reason replaced by selftest.
  const json empty = ok("session_snapshot_selftest", nullptr);
  // Arguments that are no object go to the save as they are.
  EXPECT_EQ(empty["save"]["reason"], "unspecified");
  EXPECT_EQ(empty["pass"], true);

  const std::string w = create("w");
  const json result = ok("session_snapshot_selftest", {{"reason", "ignored"}});
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["pass"], true);
  EXPECT_EQ(result["loaded_ok"], true);
  EXPECT_EQ(result["note"],
            "Selftest PASS — save/load/apply/verify round-trip OK (post-update restore path).");
  EXPECT_EQ(result["save"],
            json({{"path", file().string()}, {"reason", "selftest"}, {"schema", 3}}));
  EXPECT_EQ(result["apply"], json({{"active_workspace", w}, {"missing_workspace", false}}));
  EXPECT_EQ(result["verify"]["note"].get<std::string>().find("Stable snapshot looks restorable"),
            0u);
  EXPECT_EQ(json::parse(file_bytes())["reason"], "selftest");
  // The stored width of 300 survives, with the selftest's default keys added around it.
  EXPECT_EQ(chrome_record(), json::parse(R"({"sidebar_width": 300,
    "agent_chat_column_open": true, "right_panel_open": false, "primary_side_bar_visible": true,
    "activity_bar_visible": true, "last_nav_view": "home", "selftest": true})"));

  // A chrome of its own keeps the default out.
  store_chrome(json::object());
  ok("session_snapshot_selftest", {{"chrome", {{"mine", 1}}}});
  EXPECT_EQ(chrome_record(), json({{"mine", 1}}));
}

}  // namespace
}  // namespace zelk::session::testing
