// A host that had to fall back to memory-only workspaces and a temporary credential store
// still answers every change, and says in its identity that those changes will not last; so
// does a second host on a data folder another host holds, which leaves that host's work as
// it saved it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "runtime/files.h"
#include "support/fake_provider.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/host_restarts.h"
#include "support/sse_script.h"
#include "support/wait.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

using PersistenceStatusE2E = HostRestartTest;

TEST_F(PersistenceStatusE2E, AHostThatCannotSaveSaysSoUntilItCanAgain) {
  // A file where the data folder belongs: neither the database nor the credentials fit.
  fs::create_directories(host_data_dir().parent_path());
  std::ofstream(host_data_dir()) << "not a folder";
  start();
  EXPECT_NE(host().protocol_lines().at(0).find(R"("persistence":"memory-only")"),
            std::string::npos);
  ok("workspace_create", {{"name", "kept in memory"}});
  const Json off = ok("system_identify")["persistence"];
  EXPECT_EQ(off["workspaces"], "memory_only");
  EXPECT_EQ(off["credentials"], "temporary_folder");
  EXPECT_EQ(off["saved"], false);
  ASSERT_TRUE(off["warning"].is_string());
  EXPECT_EQ(off["warning"],
            "Changes are not saved: the database could not be opened, so workspaces, settings "
            "and layouts are kept in memory only; credentials are kept in a temporary folder. "
            "They are lost when the host exits.");
  stop();

  fs::remove(host_data_dir());
  start();
  EXPECT_EQ(ok("workspace_list"), Json::array());  // the memory-only workspace is gone
  const Json on = ok("system_identify")["persistence"];
  EXPECT_EQ(on["saved"], true);
  EXPECT_TRUE(on["warning"].is_null());
  EXPECT_EQ(on["workspaces"], "database");
  EXPECT_EQ(on["credentials"], "data_folder");
}

Json turn_args(const FakeProvider& provider, std::string_view message) {
  return {{"message", message}, {"conversation_id", "shared"}, {"base_url", provider.base_url()}};
}

// The fallback folders the host `pid` keeps its credentials in.
std::vector<fs::path> credential_folders_of(pid_t pid) {
  const std::string prefix = "zelk-host-creds-" + std::to_string(pid) + "-";
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(runtime::private_temp_dir().value())) {
    if (entry.path().filename().native().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

TEST_F(PersistenceStatusE2E, ASecondHostOnTheDataFolderKeepsToMemoryAndLeavesTheFirstsWork) {
  FakeProvider provider;
  provider.push(text_reply("Noted."));
  HostProcess& first = start();
  // The first host is not exiting: the second need not wait its few seconds for it.
  HostOptions second_options = options();
  second_options.env.emplace_back("ZELK_DATA_FOLDER_WAIT_MS", "1");
  HostProcess second(second_options);
  EXPECT_EQ(second.protocol_lines().at(0),
            R"({"event":"host-ready","payload":{"app":"zelk-host","persistence":"memory-only",)"
            R"("protocol":"zelk-host/1","version":"5.4.16"}})");
  EXPECT_TRUE(logged(second, "sqlite init failed; continuing without persistence"));
  const std::string in_use = "in use by zelk-host process " + std::to_string(first.pid());
  EXPECT_TRUE(logged(second, "data folder " + in_use));
  EXPECT_EQ(expect_ok(second, "system_identify")["persistence"],
            (Json{{"credentials", "temporary_folder"},
                  {"saved", false},
                  {"warning", "Changes are not saved: the data folder " + host_data_dir().string() +
                                  " is " + in_use +
                                  ", so workspaces, settings and layouts are kept in memory "
                                  "only; credentials are kept in a temporary folder. They are "
                                  "lost when the host exits."},
                  {"workspaces", "memory_only"}}));
  EXPECT_EQ(ok("system_identify")["persistence"]["saved"], true);

  // The daemon works beside both: its folder is not the data folder.
  HostOptions daemon_options = options();
  daemon_options.args = {"--daemon"};
  daemon_options.wait_ready = false;
  HostProcess daemon(daemon_options);

  // Both write the same credential and the same conversation; only the first's reach the
  // data folder.
  ok("credential_put", {{"id", "openai"}, {"secret", "sk-first-host"}});
  expect_ok(second, "credential_put", {{"id", "openai"}, {"secret", "sk-second-host"}});
  ok("agent_chat_send", turn_args(provider, "from the first host"));
  expect_ok(second, "agent_chat_send", turn_args(provider, "from the second host"));
  ASSERT_EQ(provider.request_count(), 2u);
  EXPECT_EQ(provider.requests()[1].headers["authorization"], "Bearer sk-second-host");
  // Its credentials live in a folder of its own, which goes with it: as the warning says.
  EXPECT_EQ(credential_folders_of(second.pid()).size(), 1u);
  second.close_stdin();
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_TRUE(credential_folders_of(second.pid()).empty());
  EXPECT_TRUE(wait_until([] {
    return std::filesystem::exists(host_data_dir().parent_path() / "automations" /
                                   "heartbeat.json");
  }));
  daemon.kill_now(SIGTERM);
  daemon.wait_exit();

  restart();
  const Json kept = ok("agent_chat_get", {{"conversation_id", "shared"}});
  std::string said;
  for (const Json& message : kept["messages"]) said += message["content"].get<std::string>() + "|";
  EXPECT_NE(said.find("from the first host"), std::string::npos) << said;
  EXPECT_EQ(said.find("from the second host"), std::string::npos) << said;
  ok("agent_chat_send", turn_args(provider, "again"));
  ASSERT_EQ(provider.request_count(), 3u);
  EXPECT_EQ(provider.requests()[2].headers["authorization"], "Bearer sk-first-host");
}

// A front end that restarts its host starts the new one while the old one is still exiting.
// The new host waits for the folder and, once it is let go, keeps what it is given. The test
// holds the folder as the exiting host would, and lets go once the new host says it waits.
TEST_F(PersistenceStatusE2E, AHostStartedWhileTheLastStillExitsWaitsAndSaves) {
  fs::create_directories(host_data_dir());
  platform::UniqueFd exiting(::open(host_data_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(exiting.get(), LOCK_EX), 0);

  HostOptions waiting = options();
  waiting.wait_ready = false;
  HostProcess& next = start(waiting);
  ASSERT_TRUE(next.wait_for_line([](const std::string& line) {
    return line.find("data folder in use by zelk-host process " + std::to_string(::getpid()) +
                     "; waiting up to 5000 ms for it") != std::string::npos;
  }));
  exiting.reset();
  const auto ready = next.wait_event("host-ready", 60s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(next.protocol_lines().at(0),
            R"({"event":"host-ready","payload":{"app":"zelk-host","protocol":"zelk-host/1",)"
            R"("version":"5.4.16"}})");
  EXPECT_EQ(ok("system_identify")["persistence"]["saved"], true);
  ok("workspace_create", {{"name", "made after the wait"}});

  restart();
  const Json kept = ok("workspace_list");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["name"], "made after the wait");
}

}  // namespace
}  // namespace zelk::testing
