// The automations commands and the daemon mode, through the built program.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "automations/cards.h"
#include "automations/daemon_files.h"
#include "runtime/files.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/login_start_fakes.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace zelk::automations {
namespace {

namespace fs = std::filesystem;
using testing::expect_error;
using testing::expect_ok;
using testing::Json;

// A host whose PATH holds only the stand-ins: no real editor, opener, user manager or
// crontab is ever reached.
struct AutomationsHost : ::testing::Test {
  testing::TempFolder folder;
  testing::TempFolder workspace;
  testing::FakePrograms fakes{folder.path() / "bin"};
  // Optional because the host can start only in SetUp, once the PATH for it is known.
  std::optional<testing::HostProcess> host;

  void SetUp() override {
    // Sets the starting point for the tests: a systemctl that finds no user manager. Tests add or
    // replace programs later in the same folder, and the running host finds them since its PATH
    // does not change.
    testing::add_systemctl_without_user_manager(fakes);
    auto options = testing::host_options();
    options.env = {{"PATH", fakes.folder().string()}};
    host.emplace(options);
  }
  // The file's stem "standup" is the automation's id. It returns in the fire state, in the card's
  // source key and in the messages, while the name "Standup" is used for the title.
  fs::path automation_file() const { return workspace.path() / ".zelk/automations/standup.md"; }
  std::string root() const { return workspace.path().string(); }
};

TEST_F(AutomationsHost, CardsTravelFromTickToDecision) {
  testing::write_file_bytes(automation_file(),
                            "---\nschedule: every 5m\nname: Standup\n---\nPost the standup.\n");
  // The root is sent with a trailing slash, but the registry must hold it without one, or the same
  // folder could be watched under two names.
  const Json synced =
      expect_ok(*host, "automations_sync", {{"root", root() + "/"}, {"workspace", "w1"}});
  EXPECT_EQ(synced["cards"], Json::array());
  // No fresh heartbeat and no per-user start: the host ticked itself.
  EXPECT_EQ(synced["status"]["state"], "app-tick");
  EXPECT_EQ(synced["status"]["spec"]["mechanism"], "host");
  // The heartbeat names the host's process id, which proves that the tick came from the host and
  // not from a daemon.
  EXPECT_EQ(synced["status"]["heartbeat"]["pid"], host->pid());
  // The test resolves the state folder in its own process, so it must see the same environment for
  // this path as the host does.
  const auto dir = daemon_state_dir();
  const auto registry = read_registry(dir / kRegistryFile);
  ASSERT_TRUE(registry && registry->size() == 1);
  EXPECT_EQ((*registry)[0].root, root());
  EXPECT_EQ((*registry)[0].workspace_id, "w1");

  // Its last fire lies ten minutes back.
  const auto ten_minutes_ago = text::now_utc() - std::chrono::minutes(10);
  // The key joins root and automation id with a bar. Moving the last fire back ten minutes makes a
  // five-minute schedule due without waiting.
  ASSERT_TRUE(write_fire_state(dir / kFireStateFile,
                               {{{root() + "|standup", format_tick_time(ten_minutes_ago)}}, {}}));
  // Two five-minute periods have passed, yet one card is made: missed periods are not made up one
  // by one.
  EXPECT_EQ(expect_ok(*host, "automations_tick"), Json({{"fired", 1}}));

  // Without arguments the sync registers nothing new and hands over the waiting cards.
  const Json drained = expect_ok(*host, "automations_sync");
  ASSERT_EQ(drained["cards"].size(), 1u);
  const Json card = drained["cards"][0];
  EXPECT_EQ(card["title"], "Automation due: Standup");
  EXPECT_TRUE(card["why"].get<std::string>().starts_with("Scheduled every 5m \u00b7 came due at "));
  EXPECT_TRUE(card["sourceKey"].get<std::string>().starts_with("automation#standup#"));
  EXPECT_TRUE(card["createdAt"].is_string());
  EXPECT_EQ(card["workspaceID"], "w1");
  // Handing a card over removes it from the spool, so the next sync returns none. From here on the
  // caller holds the sole copy and sends it back with the decision.
  EXPECT_TRUE(fs::is_empty(dir / kSpoolFolder));
  EXPECT_EQ(expect_ok(*host, "automations_sync")["cards"], Json::array());

  const Json approved =
      expect_ok(*host, "automations_decide", {{"decision", "approve"}, {"card", card}});
  // The text to run is the file's body followed by a line that names the id, the schedule and the
  // due time, which equals the card's creation time. The root was not sent; it is found through
  // the card's workspace id.
  EXPECT_EQ(
      approved,
      Json({{"ok", true},
            {"run", true},
            {"preset", nullptr},
            {"root", root()},
            {"text", "Post the standup.\n\n\u2014 zelk automation `standup` (every 5m), due " +
                         card["createdAt"].get<std::string>()}}));
  // The card was already approved and is still accepted here, so a decision does not use it up.
  for (const char* decision : {"defer", "dismiss"}) {
    EXPECT_EQ(expect_ok(*host, "automations_decide", {{"decision", decision}, {"card", card}}),
              Json({{"ok", true}, {"run", false}, {"decision", decision}}));
  }

  // Three copies, each spoiled in one place: a missing field, a workspace that was not registered,
  // and a source key without the automation prefix.
  Json no_source_key = card;
  no_source_key.erase("sourceKey");
  Json other_workspace = card;
  other_workspace["workspaceID"] = "elsewhere";
  Json not_automation = card;
  not_automation["sourceKey"] = "run#standup";
  EXPECT_EQ(expect_error(*host, "automations_decide", {{"card", card}}), "decision required");
  EXPECT_EQ(expect_error(*host, "automations_decide", {{"decision", "approve"}}), "card required");
  // Even a deferral needs a complete card, although nothing would be run.
  EXPECT_EQ(
      expect_error(*host, "automations_decide", {{"decision", "defer"}, {"card", no_source_key}}),
      "missing field `sourceKey`");
  EXPECT_EQ(expect_error(*host, "automations_decide", {{"decision", "Approve"}, {"card", card}}),
            "unknown decision: Approve");
  EXPECT_EQ(expect_error(*host, "automations_decide",
                         {{"decision", "approve"}, {"card", not_automation}}),
            "not an automation card");
  // A malformed request is a command error, while a valid card that cannot run right now gives a
  // normal answer with "ok" false and a message for the user.
  EXPECT_EQ(
      expect_ok(*host, "automations_decide", {{"decision", "approve"}, {"card", other_workspace}}),
      Json({{"ok", false},
            {"error", "workspace root unknown \u2014 open the workspace and retry"}}));
  // A root sent along takes the place of the failed lookup, so the same card can now be run.
  EXPECT_EQ(
      expect_ok(*host, "automations_decide",
                {{"decision", "approve"}, {"card", other_workspace}, {"root", root()}})["run"],
      true);

  // The file is read again at the time of the decision. A card made earlier must not run an
  // automation that has since been switched off or deleted.
  testing::write_file_bytes(automation_file(),
                            "---\nschedule: every 5m\nenabled: false\n---\nPost.\n");
  EXPECT_EQ(expect_ok(*host, "automations_decide", {{"decision", "approve"}, {"card", card}}),
            Json({{"ok", false},
                  {"error", "automation `standup` is disabled or has an invalid schedule"}}));
  fs::remove(automation_file());
  EXPECT_EQ(expect_ok(*host, "automations_decide", {{"decision", "approve"}, {"card", card}}),
            Json({{"ok", false}, {"error", "automation `standup` is missing"}}));
}

// A root the sync would watch for good must be an existing folder named by an absolute
// path; a refused sync registers, ticks and drains nothing.
TEST_F(AutomationsHost, SyncRefusesARootThatIsNoAbsoluteFolderAndChangesNothing) {
  // A good sync comes first, so the registry and the fire state have content to compare after the
  // refusals.
  expect_ok(*host, "automations_sync", {{"root", root()}});
  const auto dir = daemon_state_dir();
  // The id "waiting" gives the spool file its name, "waiting.json", which is looked up at the end.
  ProposedAction waiting{
      "zelk.proposed-action.v1", "waiting", "automation_due", "t", "w",         "a", "open",
      "zelkd.schedule",          "local",   "automation#x#t", "t", std::nullopt};
  ASSERT_TRUE(write_spool_card(dir / kSpoolFolder, waiting));
  const std::string registry = testing::read_file_bytes(dir / kRegistryFile);
  const std::string state = testing::read_file_bytes(dir / kFireStateFile);
  const std::string file = (workspace.path() / "notes.txt").string();
  testing::write_file_bytes(file, "x");
  // The path is not trimmed, so " /tmp" counts as relative. The last case passes the length 3
  // explicitly, because a plain literal would end at the NUL byte and the root would look valid.
  const std::pair<std::string, std::string> cases[] = {
      {"", "root cannot be empty"},
      {"work/app", "root must be an absolute path: work/app"},
      {" /tmp", "root must be an absolute path:  /tmp"},
      {root() + "/missing", "root does not exist: " + root() + "/missing"},
      {file, "root is not a directory: " + file},
      {root() + std::string("\0/x", 3), "root must not contain a NUL byte"},
  };
  for (const auto& [given, error] : cases) {
    EXPECT_EQ(expect_error(*host, "automations_sync", {{"root", given}}), error);
  }
  EXPECT_EQ(testing::read_file_bytes(dir / kRegistryFile), registry);
  EXPECT_EQ(testing::read_file_bytes(dir / kFireStateFile), state);
  // A sync that had gone as far as draining would have taken this card out of the spool.
  EXPECT_TRUE(fs::exists(dir / kSpoolFolder / "waiting.json"));
}

TEST_F(AutomationsHost, OpensPathsAsOneArgument) {
  fakes.add({.name = "code"});
  fakes.add({.name = "cursor", .exit_code = 1});
  fakes.add({.name = "xdg-open"});
  // If the path went through a shell, the semicolon would start a second command and create a file
  // "x". Passed as one argument, it is merely an odd file name.
  const std::string tricky = (folder.path() / "a;touch x").string();
  EXPECT_EQ(expect_ok(*host, "fs_open_with", {{"path", tricky}, {"app", "vscode"}}),
            Json({{"ok", true}, {"app", "vscode"}}));
  EXPECT_EQ(fakes.last_args("code"), std::vector<std::string>{tricky});
  // "sublime" has no editor program of its own here, so the default opener is used and the answer
  // says so. "zed" below is a known name, and its missing program is reported as an error.
  EXPECT_EQ(expect_ok(*host, "fs_open_with", {{"path", tricky}, {"app", "sublime"}}),
            Json({{"ok", true}, {"app", "default"}}));
  EXPECT_EQ(fakes.last_args("xdg-open"), std::vector<std::string>{tricky});
  EXPECT_FALSE(fs::exists(folder.path() / "x"));
  // A relative "x" would land in a working directory, so the test's own one is checked as well.
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_EQ(expect_error(*host, "fs_open_with", {{"path", "/tmp/f"}, {"app", "zed"}}),
            "zed not found (No such file or directory)");
  EXPECT_EQ(expect_error(*host, "fs_open_with", {{"path", "/tmp/f"}, {"app", "cursor"}}),
            "cursor exited non-zero \u2014 is it on PATH?");
  EXPECT_EQ(expect_error(*host, "fs_open_with", {{"app", "code"}}), "path required");
  fakes.add({.name = "xdg-open", .exit_code = 3});
  EXPECT_EQ(expect_ok(*host, "fs_open_with", {{"path", "/tmp/f"}}),
            Json({{"ok", false}, {"app", "default"}}));
  fs::remove(fakes.folder() / "xdg-open");
  // Without an opener the answer names it, not the path that exists.
  EXPECT_EQ(expect_error(*host, "fs_open_with", {{"path", folder.path().string()}}),
            "xdg-open not found (No such file or directory)");
}

TEST_F(AutomationsHost, InstallsByEachMechanism) {
  // No user manager and no crontab: the host ticks in the daemon's place.
  Json installed = expect_ok(*host, "automations_install");
  EXPECT_EQ(installed["task"], "zelk-zelkd");
  EXPECT_EQ(installed["spec"]["mechanism"], "host");
  // The program's path is put in double quotes, so a space in it would not split the command.
  EXPECT_EQ(installed["spec"]["tr"],
            "\"" + std::string(testing::built_host_binary()) + "\" --daemon");
  Json status = expect_ok(*host, "automations_status");
  EXPECT_EQ(status["state"], "app-tick");
  EXPECT_EQ(status["task_installed"], false);
  // Uninstalling twice is no error; "removed" tells whether there was something to take away.
  EXPECT_EQ(expect_ok(*host, "automations_uninstall"), Json({{"ok", true}, {"removed", true}}));
  EXPECT_EQ(expect_ok(*host, "automations_uninstall"), Json({{"ok", true}, {"removed", false}}));

  // crontab, installed twice.
  testing::add_crontab(fakes);
  // An entry of the user's own, which must come through installing and removing byte for byte.
  testing::write_file_bytes(fakes.folder() / "crontab.txt", "0 1 * * * backup\n");
  expect_ok(*host, "automations_install");
  EXPECT_EQ(expect_ok(*host, "automations_install")["spec"]["mechanism"], "crontab");
  // Two installs leave one line of ours, recognised by the marker after the hash sign. The path
  // stands in single quotes because cron passes the line to a shell.
  EXPECT_EQ(testing::read_file_bytes(fakes.folder() / "crontab.txt"),
            "0 1 * * * backup\n@reboot '" + std::string(testing::built_host_binary()) +
                "' --daemon # zelk-zelkd\n");
  status = expect_ok(*host, "automations_status");
  EXPECT_EQ(status["task_installed"], true);
  EXPECT_EQ(status["state"], "running");  // the host's own ticks above are still fresh
  EXPECT_EQ(expect_ok(*host, "automations_uninstall"), Json({{"ok", true}, {"removed", true}}));
  EXPECT_EQ(testing::read_file_bytes(fakes.folder() / "crontab.txt"), "0 1 * * * backup\n");

  // systemd user service, its failure text cut to 240 characters.
  testing::add_systemctl_user(fakes, std::string(300, 'e'));
  EXPECT_EQ(expect_error(*host, "automations_install"), std::string(240, 'e'));
  testing::add_systemctl_user(fakes);
  // With both mechanisms available, the systemd user service is chosen before crontab.
  EXPECT_EQ(expect_ok(*host, "automations_install")["spec"]["mechanism"], "systemd-user");
  expect_ok(*host, "automations_install");
  // The unit file belongs in the user's configuration folder, and uninstalling must delete it
  // again.
  EXPECT_TRUE(fs::exists(runtime::config_home() / "systemd/user/zelk-zelkd.service"));

  EXPECT_EQ(expect_ok(*host, "automations_uninstall"), Json({{"ok", true}, {"removed", true}}));
  EXPECT_EQ(expect_ok(*host, "automations_uninstall"), Json({{"ok", true}, {"removed", false}}));
  EXPECT_FALSE(fs::exists(runtime::config_home() / "systemd/user/zelk-zelkd.service"));
  EXPECT_EQ(expect_ok(*host, "automations_status")["task_installed"], false);
}

TEST_F(AutomationsHost, TheInstalledDaemonTicksAndReportsRunning) {
  testing::add_systemctl_user(fakes);
  // With a user manager present the host does not tick in the daemon's place, so the state is
  // "stopped" and not "app-tick". This also needs a state folder without a fresh heartbeat.
  EXPECT_EQ(expect_ok(*host, "automations_status")["state"], "stopped");
  expect_ok(*host, "automations_install");
  // Installed but not yet running: no heartbeat has been written so far.
  EXPECT_EQ(expect_ok(*host, "automations_status")["state"], "installed");
  // The daemon: it logs its start, ticks at once and writes its own process id.
  auto options = testing::host_options();
  options.args = {"--daemon"};
  // The start line in the daemon's log, awaited below, serves as the sign that it is up.
  options.wait_ready = false;
  testing::HostProcess daemon(options);
  ASSERT_TRUE(daemon.wait_for_line([](const std::string& line) {
    return line.find("zelkd start version=zelkd/1") != std::string::npos;
  }));
  // The heartbeat may follow the log line a little later, so the file is polled until it carries
  // the daemon's process id.
  ASSERT_TRUE(testing::wait_until([&] {
    const auto beat = read_heartbeat(daemon_state_dir() / kHeartbeatFile);
    return beat && beat->pid == static_cast<std::uint32_t>(daemon.pid());
  }));
  const Json status = expect_ok(*host, "automations_status");
  EXPECT_EQ(status["state"], "running");
  EXPECT_EQ(status["task_installed"], true);
  // The host answers the command but reports the daemon's process id, so the state comes from the
  // shared heartbeat file and not from the host itself.
  EXPECT_EQ(status["heartbeat"]["pid"], daemon.pid());
  daemon.kill_now(SIGTERM);
  // Waiting for the exit makes sure that the daemon no longer writes to the state folder when the
  // test ends.
  daemon.wait_exit();
}

}  // namespace
}  // namespace zelk::automations
