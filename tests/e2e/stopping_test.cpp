// Stop means stop, through the built program: a cancelled turn ends the tool call in flight
// with its process group and starts no further call; the end of input ends the agents'
// tool children at once; SIGTERM, SIGHUP and SIGINT stop the host as its end of input
// does, and even a SIGKILL leaves nothing its terminals started running.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "e2e/tool_turn_fixture.h"
#include "support/processes.h"
#include "support/sse_script.h"
#include "support/wait.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// The number a shell wrote to `file`, once it has written it whole (with its line end).
int written_number(const fs::path& file) {
  int value = 0;
  const bool written = wait_until([&] {
    if (!fs::exists(file)) return false;
    const std::string text = read_file_bytes(file);
    if (text.empty() || text.back() != '\n') return false;
    value = std::stoi(text);
    return true;
  });
  EXPECT_TRUE(written) << file << " was never written";
  return value;
}

// A shell command that writes its process id (the leader of its group) to `file`, then
// waits for ever in the same process.
std::string long_child(const fs::path& file) {
  return "echo $$ > '" + file.string() + "'; exec sleep 1000";
}

class StoppingTurnE2E : public ToolTurnE2E {
 protected:
  // Starts a turn in Execute mode, where the calls run without approval.
  std::string start_turn() {
    return host_->send("agent_chat_send", {{"message", "go"},
                                           {"conversation_id", "conv"},
                                           {"request_id", "req-conv"},
                                           {"mode", "execute"},
                                           {"workspace_root", project_.string()},
                                           {"base_url", provider_.base_url()}});
  }
  fs::path pid_file() const { return folder_.path() / "child.pid"; }
  // Starts a turn whose one tool call runs a shell that waits for ever; answers its pid.
  int start_turn_with_long_tool_child() {
    provider_.push(
        calls_reply({{"slow", "zelk_terminal_exec", Json{{"command", long_child(pid_file())}}}}));
    provider_.push(text_reply("never asked for"));
    start_turn();
    return written_number(pid_file());
  }
};

TEST_F(StoppingTurnE2E, CancelEndsTheRunningCallAndStartsNoFurtherOne) {
  provider_.push(calls_reply(
      {{"slow", "zelk_terminal_exec", Json{{"command", long_child(pid_file())}}},
       {"late", "zelk_write_file", Json{{"path", "after-cancel.txt"}, {"content", "late"}}}}));
  provider_.push(text_reply("never asked for"));
  const std::string request = start_turn();
  const int group = written_number(pid_file());
  ASSERT_GT(group, 0);
  ASSERT_FALSE(live_group_members(group).empty());

  EXPECT_EQ(expect_ok(*host_, "agent_chat_cancel", {{"conversation_id", "conv"}}), true);
  // Far below the call's own minute: the turn ends because of the cancel.
  const auto response = host_->wait_response(request, std::chrono::seconds(20));
  ASSERT_TRUE(response) << "the turn did not end after the cancel";
  EXPECT_EQ((*response)["ok"], true) << response->dump();
  EXPECT_EQ((*response)["result"]["cancelled"], true) << response->dump();
  EXPECT_TRUE(group_gone(group));
  EXPECT_FALSE(fs::exists(project_ / "after-cancel.txt"));
  EXPECT_EQ(provider_.request_count(), 1u);
}

// The kernel hands the host's main thread every orphan, and the host reaps its children
// as adopted ones: a request's child must be the child of the thread that runs the request.
TEST_F(StoppingTurnE2E, ARequestsChildIsNotAChildOfTheMainThread) {
  const int child = start_turn_with_long_tool_child();
  ASSERT_GT(child, 0);
  const std::string pid = std::to_string(host_->pid());
  const std::string children = read_file_bytes("/proc/" + pid + "/task/" + pid + "/children");
  EXPECT_EQ((" " + children).find(" " + std::to_string(child) + " "), std::string::npos)
      << children;
  EXPECT_EQ(expect_ok(*host_, "agent_chat_cancel", {{"conversation_id", "conv"}}), true);
  EXPECT_TRUE(group_gone(child));
}

TEST_F(StoppingTurnE2E, TheEndOfInputEndsAToolChildAtOnce) {
  const int group = start_turn_with_long_tool_child();
  ASSERT_GT(group, 0);

  host_->close_stdin();
  EXPECT_EQ(host_->wait_exit(std::chrono::seconds(20)), 0) << "the host waited for its tool";
  EXPECT_TRUE(group_gone(group));
  EXPECT_EQ(provider_.request_count(), 1u);
}

// A host with one /bin/sh terminal that has put `sleep 1000` in the background.
class StoppingHostE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string workspace = expect_ok(host_, "workspace_create")["handle"];
    const std::string surface = expect_ok(host_, "terminal_spawn",
                                          {{"executable", "/bin/sh"}, {"workspace", workspace}})["id"];
    const fs::path file = folder_.path() / "job.pid";
    expect_ok(host_, "terminal_write",
              {{"surface", surface}, {"data", "sleep 1000 & echo $! > '" + file.string() + "'\n"}});
    job_ = written_number(file);
    ASSERT_GT(job_, 0);
    ASSERT_TRUE(process_alive(job_));
  }

  TempFolder folder_;
  HostProcess host_{host_options()};
  int job_ = 0;
};

class StopSignalE2E : public StoppingHostE2E, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalE2E, StopsTheHostInOrderWithItsTerminalsJobs) {
  host_.kill_now(GetParam());
  EXPECT_EQ(host_.wait_exit(std::chrono::seconds(20)), 0) << "no orderly stop";
  EXPECT_TRUE(wait_until([&] { return !process_alive(job_); })) << "the job outlived the host";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalE2E, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(StoppingHostE2E, AKilledHostTakesItsTerminalsJobsAlong) {
  host_.kill_now(SIGKILL);
  EXPECT_EQ(host_.wait_exit(std::chrono::seconds(20)), 128 + SIGKILL);
  EXPECT_TRUE(wait_until([&] { return !process_alive(job_); })) << "the job outlived the host";
}

}  // namespace
}  // namespace zelk::testing
