// The session file through the built program: saved from live workspaces, read back,
// verified, and applied at the next start so a layout lost since the save comes back with
// its terminals; a file that cannot be read never stops the start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_folders.h"
#include "support/host_restarts.h"
#include "support/processes.h"
#include "support/wait.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// The tests read this file directly and also plant or replace it, in the latter case while no host
// is running.
fs::path session_file() {
  return host_data_dir() / "session-stable-v1.json";
}

// Counts split panes as well as their children. One pane counts 1, and after a split it is a
// parent with two children, so the count is 3. Each pane must have a `children` key, as looking up
// a missing key in a const JSON object is undefined.
std::size_t count_panes(const Json& panes) {
  std::size_t n = 0;
  for (const auto& pane : panes) n += 1 + count_panes(pane["children"]);
  return n;
}

class SessionSnapshotE2E : public HostRestartTest {
 protected:
  // Counts matching lines, not matches, so a line holding the text twice adds 1.
  std::size_t log_count(std::string_view text) {
    std::size_t n = 0;
    for (const auto& line : host_->log_lines()) n += line.find(text) != std::string::npos;
    return n;
  }
  // Gives a null value when no terminal has this id.
  Json listed(const std::string& surface) {
    for (const auto& t : ok("terminal_list")) {
      if (t["id"] == surface) return t;
    }
    return Json();
  }
  // Reads from the very start of the output, so text from before a restart is included if it was
  // kept.
  std::string read_terminal(const std::string& surface) {
    return ok("terminal_read", {{"surface", surface}, {"offset", 0}, {"limit", 1000000}})["data"];
  }
  // Shell output arrives some time after the write is answered, so it has to be polled for.
  bool wait_read(const std::string& surface, const std::string& needle) {
    return wait_until([&] { return read_terminal(surface).find(needle) != std::string::npos; });
  }
};

TEST_F(SessionSnapshotE2E, ARestartBringsBackTheSavedLayoutWithItsTerminals) {
  start();
  std::vector<std::string> workspaces, first_terminals;
  std::string closed_pane;
  for (const char* name : {"alpha", "beta"}) {
    const std::string w = ok("workspace_create", {{"name", name}})["handle"];
    // Read before the split, while the workspace still has a single pane, so its first surface is
    // the terminal to follow. Layouts hold bare ids and commands take them with a `pane:` or
    // `surface:` prefix.
    const Json root = layout_of(host(), w)["panes"][0];
    const std::string terminal = "surface:" + root["surfaces"][0]["id"].get<std::string>();
    const Json split =
        ok("pane_split", {{"workspace", w}, {"pane", "pane:" + root["id"].get<std::string>()}});
    // The shell works out the sum, so `before_42` appears when the command has run. The echoed
    // keystrokes contain `$((6*7))` and cannot match.
    ok("terminal_write", {{"surface", terminal}, {"data", "echo before_$((6*7))\n"}});
    ASSERT_TRUE(wait_read(terminal, "before_42")) << read_terminal(terminal);
    workspaces.push_back(w);
    first_terminals.push_back(terminal);
    closed_pane = split["pane_b"];  // the last one: beta's second pane
  }
  const std::string alpha = workspaces[0], beta = workspaces[1];
  const std::string kept = first_terminals[1];  // beta's first terminal
  // Makes beta the active workspace in the saved file. Alpha is selected later, so the restart has
  // to choose between the two.
  ok("workspace_select", {{"handle", beta}});

  const Json saved = ok("session_snapshot_save", {{"reason", "test"}, {"zenMode", true}});
  EXPECT_EQ(saved["ok"], true);
  EXPECT_EQ(saved["path"], session_file().string());
  const Json file = Json::parse(read_file_bytes(session_file()));
  EXPECT_EQ(file, saved["snapshot"]);
  EXPECT_EQ(file["schema"], 3);
  EXPECT_EQ(file["host_version"], "5.4.16");
  EXPECT_EQ(file["reason"], "test");
  EXPECT_EQ(file["active_workspace"], beta);
  EXPECT_EQ(file["workspaces"].size(), 2u);
  // The terminal printed this text, but the session file must not contain terminal output.
  EXPECT_EQ(read_file_bytes(session_file()).find("before_42"), std::string::npos);
  // The `zenMode` flag of the save also reaches the live layout settings.
  EXPECT_EQ(ok("ui_layout_get")["zen_mode"], true);

  // After the save the store loses a pane of beta, and alpha becomes the active workspace. A
  // close would take the pane out of the file too; the file as saved stands for a store that
  // lost the split (a kill before its write).
  const std::string saved_bytes = read_file_bytes(session_file());
  ok("pane_close", {{"workspace", beta}, {"pane", closed_pane}});
  // Closing one of the two children removes the split as well, so the count drops from 3 to 1.
  EXPECT_EQ(count_panes(layout_of(host(), beta)["panes"]), 1u);
  ok("workspace_select", {{"handle", alpha}});
  // Noted while the first host runs, to tell the old shell from the one started after the restart.
  const int old_shell = listed(kept)["pid"];
  stop();
  // Written after the stop, so the old host cannot overwrite it, and before the start that reads
  // it.
  std::ofstream(session_file(), std::ios::binary | std::ios::trunc) << saved_bytes;

  start();
  // One layout is restored because alpha's was never lost and needs nothing from the file.
  EXPECT_EQ(log_count("chrome session layouts rehydrated restored_layouts=1"), 1u);
  EXPECT_EQ(count_panes(layout_of(host(), beta)["panes"]), 3u);
  EXPECT_EQ(count_panes(layout_of(host(), alpha)["panes"]), 3u);
  // The file decides: beta is active again although alpha was selected last.
  for (const auto& w : ok("workspace_list")) EXPECT_EQ(w["active"], w["handle"] == beta);

  // The kept terminal runs a new shell, its old output first.
  const Json info = listed(kept);
  EXPECT_EQ(info["running"], true);
  EXPECT_NE(info["pid"], old_shell);
  ok("terminal_write", {{"surface", kept}, {"data", "echo after_$((6*7))\n"}});
  ASSERT_TRUE(wait_read(kept, "after_42"));
  const std::string output = read_terminal(kept);
  ASSERT_NE(output.find("before_42"), std::string::npos) << output;
  // The old output must come before the new, as in one continuous terminal.
  EXPECT_LT(output.find("before_42"), output.find("after_42"));
  // Every terminal of both layouts has a shell again: two each.
  EXPECT_TRUE(wait_until([&] { return live_children(host_->pid()).size() == 4; }));
  stop();
}

// What the front end closed after a save stays closed at the next start: the workspace and
// the pane are gone from the file as well.
TEST_F(SessionSnapshotE2E, WhatClosedAfterASaveStaysClosedAfterARestart) {
  start();
  const std::string kept = ok("workspace_create", {{"name", "kept"}})["handle"];
  const std::string gone = ok("workspace_create", {{"name", "gone"}})["handle"];
  // Both workspaces are split, so each has 3 panes when the file is saved.
  for (const std::string& w : {kept, gone}) {
    const Json root = layout_of(host(), w)["panes"][0];
    ok("pane_split", {{"workspace", w}, {"pane", "pane:" + root["id"].get<std::string>()}});
  }
  ok("session_snapshot_save", {{"reason", "test"}});
  const Json children = layout_of(host(), kept)["panes"][0]["children"];
  ok("pane_close", {{"workspace", kept}, {"pane", "pane:" + children[1]["id"].get<std::string>()}});
  ok("workspace_close", {{"handle", gone}});

  // No second save was made, so the two closes must have updated the file themselves.
  const Json file = Json::parse(read_file_bytes(session_file()));
  ASSERT_EQ(file["workspaces"].size(), 1u);
  EXPECT_EQ(file["workspaces"][0]["handle"], kept);
  EXPECT_EQ(file["workspaces"][0]["pane_count"], 1);
  stop();

  start();
  // The file and the store agree now, which leaves no layout to bring back. A count of 1 would
  // mean a closed pane had returned.
  EXPECT_EQ(log_count("chrome session layouts rehydrated restored_layouts=0"), 1u);
  const Json listed_workspaces = ok("workspace_list");
  ASSERT_EQ(listed_workspaces.size(), 1u);
  EXPECT_EQ(listed_workspaces[0]["handle"], kept);
  EXPECT_EQ(count_panes(layout_of(host(), kept)["panes"]), 1u);
  stop();
}

TEST_F(SessionSnapshotE2E, WithoutAFileTheCommandsSaySoAndTheSelftestPasses) {
  start();
  const std::string w = ok("workspace_create", {{"name", "w"}})["handle"];
  EXPECT_EQ(ok("session_snapshot_path"), Json({{"path", session_file().string()}}));
  // With no file, load answers `ok` false and offers the live state in its place, and does not
  // fail.
  const Json loaded = ok("session_snapshot_load");
  EXPECT_EQ(loaded["ok"], false);
  EXPECT_EQ(loaded["note"], "no stable snapshot yet — using live state fallback");
  EXPECT_EQ(loaded["fallback"]["workspaces"][0]["handle"], w);
  EXPECT_EQ(ok("session_snapshot_verify")["issues"], Json::array({"snapshot file missing"}));
  // Command names are matched with their case.
  EXPECT_EQ(error("session_snapshot_SAVE"),
            "command not yet wired in zelk-host: session_snapshot_SAVE");

  // The handle is well formed but belongs to no workspace, so apply reports it missing and selects
  // nothing.
  const Json unknown = ok("session_snapshot_apply",
                          {{"active_workspace", "workspace:00000000-0000-4000-8000-0000000000aa"}});
  EXPECT_EQ(unknown["missing_workspace"], true);
  EXPECT_EQ(unknown["active_workspace"], nullptr);

  const Json selftest = ok("session_snapshot_selftest", Json::object());
  EXPECT_EQ(selftest["pass"], true);
  EXPECT_EQ(selftest["note"],
            "Selftest PASS — save/load/apply/verify round-trip OK (post-update restore path).");
  // The selftest writes the real session file, so its reason is what remains there.
  EXPECT_EQ(Json::parse(read_file_bytes(session_file()))["reason"], "selftest");

  // A request that is no object is saved for no reason in particular.
  EXPECT_EQ(ok("session_snapshot_save", "now")["snapshot"]["reason"], "unspecified");
}

TEST_F(SessionSnapshotE2E, TwentySavesAtOnceLeaveOneWholeFile) {
  start();
  ok("workspace_create", {{"name", "w"}});
  std::vector<std::string> ids;
  // All requests are sent before any answer is awaited, so the saves can overlap.
  for (int i = 0; i < 20; ++i) {
    ids.push_back(host_->send("session_snapshot_save", {{"reason", "save " + std::to_string(i)}}));
  }
  for (const auto& id : ids) {
    auto response = host_->wait_response(id);
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)["ok"], true) << response->dump();
  }
  // Parsing throws on a torn or mixed file. Any of the twenty may have been written last, so just
  // the start of the reason is checked.
  const Json file = Json::parse(read_file_bytes(session_file()));
  EXPECT_TRUE(file["reason"].get<std::string>().starts_with("save "));
  EXPECT_EQ(file["workspaces"].size(), 1u);
  // A leftover working file sharing the session file's name as its prefix would be caught here.
  for (const auto& entry : fs::directory_iterator(host_data_dir())) {
    const std::string name = entry.path().filename();
    EXPECT_FALSE(name.starts_with("session-stable-v1.json") && name != "session-stable-v1.json")
        << name;
  }
}

TEST_F(SessionSnapshotE2E, AFileThatCannotBeReadNeverStopsTheStart) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // Each error names the exact fault. The truncated text is 44 characters long, so its end is
  // column 44. In the second, the byte e9 opens a multi-byte UTF-8 sequence, but a quote follows
  // it.
  const std::vector<Case> cases = {
      {"truncated", R"({"schema": 3, "workspaces": [{"handle": "wor)",
       "EOF while parsing a string at line 1 column 44"},
      {"not UTF-8", "{\"reason\": \"caf\xe9\"}", "stream did not contain valid UTF-8"},
      {"not JSON", "schema=3\n", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case's host left, so the bad file is all the next host finds.
    fs::remove_all(host_data_dir());
    fs::create_directories(host_data_dir());
    std::ofstream(session_file(), std::ios::binary) << c.bytes;
    start();  // host-ready arrived
    EXPECT_EQ(log_count("chrome session rehydrate skipped e=" + c.error), 1u);
    // The skipped restore must not also log a completed one, while the terminals' own restore
    // still runs and finds nothing.
    EXPECT_EQ(log_count("chrome session layouts rehydrated"), 0u);
    EXPECT_EQ(log_count("terminal sessions restored restored_terminals=0"), 1u);
    EXPECT_EQ(error("session_snapshot_load"), c.error);
    stop();
    // The unreadable file is left byte for byte as it was, even after a start, a failed load and a
    // stop.
    EXPECT_EQ(read_file_bytes(session_file()), c.bytes);
  }

  // No file at all is no failure: nothing to bring back.
  fs::remove(session_file());
  start();
  EXPECT_EQ(log_count("chrome session layouts rehydrated restored_layouts=0"), 1u);
  EXPECT_EQ(log_count("chrome session rehydrate skipped"), 0u);
  stop();
}

TEST_F(SessionSnapshotE2E, NothingInTheDataFolderIsOpenToOtherUsers) {
  // What an older host left open to every user: its session file, the device folder and id.
  const fs::path device = host_data_dir() / "cloud-device";
  write_file_bytes(session_file(), "{}");
  write_file_bytes(device / "cloud-device-id.txt", "id-from-an-older-host");
  // Permissions are set explicitly because those of a newly written file depend on the umask.
  fs::permissions(session_file(), fs::perms(0644));
  fs::permissions(device / "cloud-device-id.txt", fs::perms(0644));
  fs::permissions(device, fs::perms(0755));

  start();
  ok("workspace_create", {{"name", "w"}});
  ok("session_snapshot_save", {{"reason", "test"}});
  stop();
  // Paths are collected so that a failure names each offending entry.
  std::vector<std::string> open_entries;
  for (const auto& entry : fs::recursive_directory_iterator(host_data_dir())) {
    // Looks at the entry itself and does not follow a symbolic link to its target.
    const auto mode = static_cast<unsigned>(entry.symlink_status().permissions());
    // The mask keeps the group and other bits: 0644 gives 044 and is reported, 0600 gives 0 and
    // passes.
    if ((mode & 077) != 0) open_entries.push_back(entry.path().string());
  }
  EXPECT_EQ(open_entries, std::vector<std::string>{});
  // Tightening the permissions must not replace the stored device id.
  EXPECT_EQ(read_file_bytes(device / "cloud-device-id.txt"), "id-from-an-older-host");
}

}  // namespace
}  // namespace zelk::testing
