// The command-line arm with a stand-in agent: its command line, outcomes, time limit and
// cancel, and the folder it runs in.
#include "external/dual_track_cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/service.h"
#include "external/dual_track_commands.h"
#include "runtime/request_arrival.h"
#include "services/host_services.h"
#include "support/fake_program.h"
#include "support/processes.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace zelk::external {
namespace {

namespace fs = std::filesystem;
using testing::FakePrograms;

class CliArm : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string at once, since the setenv below may free or change the text getenv
    // points to.
    saved_path_ = std::getenv("PATH");
    setenv("PATH", (fakes_.folder().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  // The model is passed as " auto " with spaces; the command-line test expects `morvek-2.1`, so
  // the word is trimmed and resolved before the agent sees it.
  DualTrackArm run(std::uint64_t timeout_secs = 30) {
    return run_dual_track_cli_arm("say hi", " auto ", temp_.path().string(), timeout_secs, cancel_);
  }

  testing::TempFolder temp_;
  FakePrograms fakes_{temp_.path() / "bin"};
  runtime::CancellationToken cancel_;
  std::string saved_path_;
};

TEST_F(CliArm, RecordsTheCommandLineAndCompletes) {
  fakes_.add({.name = "morvek", .out = "hello", .err = "warn"});
  const auto arm = run();
  EXPECT_EQ(fakes_.last_args("morvek"),
            (std::vector<std::string>{"-p", "say hi", "--model", "morvek-2.1", "--permission-mode",
                                      "bypassPermissions", "--dangerously-skip-permissions",
                                      "--no-chrome"}));
  EXPECT_EQ(arm.status, "completed");
  EXPECT_TRUE(arm.success);
  EXPECT_EQ(arm.output, "hello\nwarn");
  EXPECT_EQ(arm.model, "morvek-2.1");
  EXPECT_FALSE(arm.error);
}

TEST_F(CliArm, Outcomes) {
  struct Case {
    testing::FakeProgramSpec spec;
    std::string status;
    bool success;
    std::optional<std::string> error;
    std::string output;
  };
  // Success takes exit code 0 and output that isn't blank: exit 3 fails despite "x", and bare
  // white space fails despite exit 0. Stderr counts as output and joins behind a newline, so an
  // empty stdout gives "\nonly err".
  const Case cases[] = {
      {{.name = "morvek", .out = "x", .exit_code = 3}, "failed", false, "exit Some(3)", "x"},
      {{.name = "morvek", .out = "  \n"}, "failed", false, "exit Some(0)", "  \n"},
      {{.name = "morvek", .err = "only err"}, "completed", true, std::nullopt, "\nonly err"},
  };
  for (const auto& c : cases) {
    fakes_.add(c.spec);
    const auto arm = run();
    EXPECT_EQ(arm.status, c.status) << c.spec.out;
    EXPECT_EQ(arm.success, c.success);
    EXPECT_EQ(arm.error, c.error);
    EXPECT_EQ(arm.output, c.output);
  }
  // The lookup also tries a folder under HOME, so this case needs a HOME with no morvek installed
  // in it.
  fs::remove(fakes_.folder() / "morvek");
  const auto missing = run();
  EXPECT_EQ(missing.status, "missing_cli");
  EXPECT_EQ(missing.error, "morvek / xmorvek binary not found on PATH or common install locations");
}

TEST_F(CliArm, FoundInTheHomeInstallFolder) {
  const auto home = fs::path(std::getenv("HOME"));
  fs::create_directories(home / ".npm-global/bin");
  // An empty file without execute rights is enough: the lookup goes by the file's presence and
  // doesn't start it.
  std::ofstream(home / ".npm-global/bin/morvek") << "";
  EXPECT_EQ(find_morvek_cli_binary(), (home / ".npm-global/bin/morvek").string());
}

// A hung agent must not hold the run: at the limit its whole process group goes.
TEST_F(CliArm, TimeLimitKillsTheAgent) {
  fakes_.add({.name = "morvek", .sleep_seconds = 600});
  const auto arm = run(1);
  EXPECT_TRUE(arm.timed_out);
  EXPECT_FALSE(arm.success);
  const auto pid = fakes_.last_pid("morvek");
  ASSERT_TRUE(pid);
  // The pid is used as the group's id, so children the agent started count as well.
  EXPECT_TRUE(testing::group_gone(*pid));
}

TEST_F(CliArm, CancelKillsTheAgent) {
  fakes_.add({.name = "morvek", .sleep_seconds = 600});
  std::optional<DualTrackArm> arm;
  std::thread runner([&] { arm = run(); });
  // The cancel must land while the agent is running; sent sooner, it could end the run before
  // there was a process to kill.
  ASSERT_TRUE(testing::wait_until([&] { return fakes_.last_pid("morvek").has_value(); },
                                  std::chrono::seconds(20)));
  cancel_.cancel();
  // Joined before arm is read, because the runner thread writes it.
  runner.join();
  EXPECT_EQ(arm->status, "failed");
  EXPECT_EQ(arm->error, "cancelled");
  const auto pid = fakes_.last_pid("morvek");
  ASSERT_TRUE(pid);
  EXPECT_TRUE(testing::group_gone(*pid));
}

// Requests run at the same time, so a cancel read after a run can run before the run
// begins; the run then starts cancelled, and one asked for after the cancel does not.
TEST_F(CliArm, ACancelStopsARunAskedForBeforeItEvenWhenItRunsFirst) {
  fakes_.add({.name = "morvek", .out = "hello"});
  core::CoreService core{std::make_shared<services::HostServices>()};
  DualTrackState state;
  const nlohmann::json args = {{"prompt", "say hi"}, {"workspace", temp_.path().string()}};
  const auto cli_arm_of = [&](std::uint64_t arrival) {
    runtime::RequestArrivalScope arrived(arrival);
    auto answer = handle_dual_track_request(core, state, "dual_track_run", args);
    EXPECT_TRUE(answer && *answer);
    return answer && *answer ? (**answer)["report"]["arms"][1] : nlohmann::json();
  };
  {
    // The cancel has arrival 5: the run of arrival 4 was asked for before it and is stopped,
    // though handled later, while the run of arrival 6 goes through on the same state.
    runtime::RequestArrivalScope arrived(5);
    ASSERT_TRUE(handle_dual_track_request(core, state, "dual_track_cancel", {}));
  }
  const auto cancelled = cli_arm_of(4);
  EXPECT_EQ(cancelled["status"], "failed");
  EXPECT_EQ(cancelled["error"], "cancelled");
  EXPECT_EQ(cli_arm_of(6)["status"], "completed");
}

TEST_F(CliArm, AgentsMdFolder) {
  const auto project = temp_.path() / "repo" / "sub";
  fs::create_directories(project);
  // With no AGENTS.md in the folder or above it, the folder comes back as given; otherwise the
  // nearest folder holding one wins, in canonical form, and the spelling `Agents.md` counts too.
  EXPECT_EQ(find_agents_md(project.string()), project.string());
  std::ofstream(temp_.path() / "repo" / "AGENTS.md") << "";
  EXPECT_EQ(find_agents_md(project.string()), fs::canonical(temp_.path() / "repo").string());
  std::ofstream(project / "Agents.md") << "";
  EXPECT_EQ(find_agents_md(project.string()), fs::canonical(project).string());
}

}  // namespace
}  // namespace zelk::external
