// UI strings and the environment doctor through the built program.
#include <gtest/gtest.h>

#include "support/host_process.h"

namespace zelk::testing {
namespace {

// Each test starts a host with a chosen environment and reads raw command answers through
// host.call(). The first checks how a locale is resolved and what the catalogue returns, the other
// two what the doctor reports about the machine and about a runner named by a variable.
TEST(UiStringCommands, AnswerFromTheCatalogue) {
  HostOptions options = host_options();
  options.env = {{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", ""}};
  HostProcess host(options);

  // A stored locale of "auto" leaves the choice to LANG.
  Json settings = host.call("settings_get")["result"];
  // The settings are read, changed in one field and written back whole, so the others keep their
  // values.
  settings["locale"] = "auto";
  ASSERT_EQ(host.call("settings_set", settings)["ok"], true);

  Json r = host.call("i18n_t", {{"key", "app.name"}});
  EXPECT_EQ(r["result"], "zelk");
  r = host.call("i18n_t", Json::array());
  EXPECT_EQ(r["error"], "key required");
  r = host.call("i18n_bundle", {{"locale", "ja"}});
  EXPECT_EQ(r["result"]["locale"], "ja");
  EXPECT_EQ(r["result"]["fallback"], "en");
  // ja_JP.UTF-8 is cut to its language: region and encoding are dropped.
  r = host.call("i18n_resolve_locale");
  EXPECT_EQ(r["result"], "ja");
}

TEST(SetupDoctor, ReportsThisMachineWithoutHanging) {
  HostOptions options = host_options();
  options.env = {{"PATH", "/usr/bin:/bin"}, {"OPENAI_API_KEY", ""}};
  HostProcess host(options);
  // The doctor runs real checks on this machine, so the call gets up to 120 seconds.
  const Json r = host.call("system_setup_doctor", nullptr, std::chrono::seconds(120));
  ASSERT_EQ(r["ok"], true) << r.dump();
  const Json& report = r["result"];
  EXPECT_TRUE(report["checks"].is_array());
  EXPECT_TRUE(report["first_run_tasks"].is_array());
  EXPECT_TRUE(report["ready"].is_boolean());
  // ready must agree with the failure count, whichever tools the machine has.
  EXPECT_EQ(report["ready"], report["failed"] == 0);
}

TEST(SetupDoctor, ARunnerNamedByTheVariableMustAnswerAsOne) {
  HostOptions options = host_options();
  // cat exists and starts, but it only echoes its input, so being runnable is not enough to pass.
  options.env = {{"PATH", "/usr/bin:/bin"}, {"ZELK_AGENT_RUNNER_BIN", "/bin/cat"}};
  HostProcess host(options);
  const Json r = host.call("system_setup_doctor", nullptr, std::chrono::seconds(120));
  ASSERT_EQ(r["ok"], true) << r.dump();
  // If the row is missing this stays null, and the comparison of "ok" with false below fails.
  Json runner;
  for (const auto& row : r["result"]["checks"]) {
    if (row["id"] == "agent_runner") runner = row;
  }
  EXPECT_EQ(runner["ok"], false) << runner.dump();
  EXPECT_EQ(runner["optional"], true);
  EXPECT_TRUE(runner["detail"].get<std::string>().starts_with(
      "/bin/cat does not answer as zelk-agent-runner (parse agent-runner: "))
      << runner.dump();
}

}  // namespace
}  // namespace zelk::testing
