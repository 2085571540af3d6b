// Workspaces, panes and surfaces driven through the built program, with the shells behind
// the terminal surfaces followed through /proc.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/host_calls.h"
#include "support/host_process.h"
#include "support/processes.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Drives a host process through its commands and checks both the JSON answers and the shells it
// starts. Each test gets its own fixture, and with it a fresh host that holds no workspace yet.
// Handles returned by one command are passed to the next, and the shells are read as live children
// of the host's pid. Shells start and end apart from the answers, so a test waits for a shell
// count before it picks out pids.
class WorkspaceE2E : public ::testing::Test {
 protected:
  Json ok(std::string_view cmd, const Json& args = nullptr) { return expect_ok(host_, cmd, args); }
  std::string error(std::string_view cmd, const Json& args = nullptr) {
    return expect_error(host_, cmd, args);
  }
  // Passes at the first moment the host has exactly `count` live children, so it doesn't show that
  // the number stays there.
  bool wait_shells(std::size_t count) {
    return wait_until([&] { return live_children(host_.pid()).size() == count; });
  }

  HostProcess host_{host_options()};
};

// The shell count runs 1, 2, 3, 2, 0: create, split and pane_create each add one, pane_close takes
// one away and workspace_close ends the rest.
TEST_F(WorkspaceE2E, CreateSplitCloseAndListFollowTheShells) {
  TempFolder project;
  Json ws = ok("workspace_create", {{"name", "Proj"}, {"projectPath", project.path().string()}});
  const std::string handle = ws["handle"];
  EXPECT_EQ(ws, Json({{"handle", handle},
                      {"name", "Proj"},
                      {"project_path", project.path().string()},
                      {"active", true}}));
  ASSERT_TRUE(wait_shells(1));
  const int first_shell = *live_children(host_.pid()).begin();
  // /proc gives the resolved folder, so the project path is made canonical too; a link in the temp
  // path would otherwise make the same folder compare unequal.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first_shell) + "/cwd"),
            fs::canonical(project.path()));

  // Layouts carry bare ids, while commands take them with a "pane:" prefix.
  const std::string root = "pane:" + layout_of(host_, handle)["panes"][0]["id"].get<std::string>();
  Json split = ok("pane_split", {{"workspace", handle}, {"pane", root}, {"direction", "COLUMN"}});
  EXPECT_EQ(split.size(), 3u);
  // pane_a is not the handle that was split, so later commands take their pane from the answer and
  // not from root.
  EXPECT_NE(split["pane_a"], root);
  EXPECT_TRUE(split["surface"].get<std::string>().starts_with("surface:"));
  ASSERT_TRUE(wait_shells(2));
  EXPECT_EQ(layout_of(host_, handle)["panes"][0]["split_direction"], "Vertical");

  // A markdown surface starts no shell, even with a profile given.
  Json md = ok("surface_create",
               {{"handle", handle}, {"type", "Markdown"}, {"profile_id", "no-such-profile"}});
  EXPECT_TRUE(md["handle"].get<std::string>().starts_with("pane:"));
  Json term = ok("pane_create", {{"workspace", handle}, {"split", "h"}});
  ASSERT_TRUE(wait_shells(3));
  // Taken while all three run, so the last check also covers the shell of the pane closed in
  // between.
  const auto three = live_children(host_.pid());

  // pane_close answers null, where workspace_close answers true. pane_b holds the newer shell, so
  // the first one must live on.
  EXPECT_EQ(ok("pane_close", {{"workspace", handle}, {"pane", split["pane_b"]}}), Json());
  ASSERT_TRUE(wait_shells(2));
  EXPECT_TRUE(process_alive(first_shell));

  Json list = ok("workspace_list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["handle"], handle);

  EXPECT_EQ(ok("workspace_close", {{"workspace", handle}}), true);
  ASSERT_TRUE(wait_shells(0));
  // The child list would also be empty if the shells had passed to another parent, so each pid is
  // looked up by itself.
  for (int pid : three) EXPECT_FALSE(process_alive(pid)) << pid;
  EXPECT_EQ(ok("workspace_list"), Json::array());
}

TEST_F(WorkspaceE2E, ConcurrentPaneRequestsEachGetAShell) {
  const std::string ws = ok("workspace_create")["handle"];
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    // No answer is read until everything is sent, so the host may have several pane requests open
    // at once. Even i asks for "h", odd i for "v".
    ids.push_back(host_.send("pane_create", {{"workspace", ws}, {"split", i % 2 ? "v" : "h"}}));
  }
  ids.push_back(host_.send("workspace_list"));
  std::set<std::string> surfaces;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto response = host_.wait_response(ids[i]);
    ASSERT_TRUE(response);
    ASSERT_EQ((*response)["ok"], true) << response->dump();
    // The ninth answer, i = 8, is the workspace list and has no surface.
    if (i < 8) surfaces.insert((*response)["result"]["surface"].get<std::string>());
  }
  EXPECT_EQ(surfaces.size(), 8u);
  ASSERT_TRUE(wait_shells(9));
  EXPECT_EQ(ok("workspace_close", {{"handle", ws}}), true);
  ASSERT_TRUE(wait_shells(0));
}

TEST_F(WorkspaceE2E, ShellsEndWithTheHost) {
  Json ws = ok("workspace_create");
  EXPECT_EQ(ws["name"], "Workspace");
  EXPECT_TRUE(ws["project_path"].is_null());
  ok("pane_create", {{"workspace", ws["handle"]}});
  ASSERT_TRUE(wait_shells(2));
  // The pids are kept now because they can't be found through the host's pid once it has ended.
  const auto shells = live_children(host_.pid());
  host_.close_stdin();
  EXPECT_EQ(host_.wait_exit(), 0);
  // Polled, since a shell may outlast the host for a moment.
  for (int pid : shells) EXPECT_TRUE(wait_until([&] { return !process_alive(pid); })) << pid;
}

TEST_F(WorkspaceE2E, SelectionStepsWrapAround) {
  EXPECT_EQ(error("workspace_next"), "no workspaces");
  const std::string a = ok("workspace_create", {{"name", "a"}})["handle"];
  const std::string b = ok("workspace_create", {{"name", "b"}})["handle"];
  const std::string c = ok("workspace_create", {{"name", "c"}})["handle"];
  EXPECT_EQ(ok("workspace_next")["handle"], a);  // c was active
  EXPECT_EQ(ok("workspace_previous")["handle"], c);
  EXPECT_EQ(ok("workspace_select", {{"handle", b}})["handle"], b);
  Json next = ok("workspace_next");
  EXPECT_EQ(next["handle"], c);
  EXPECT_EQ(next["active"], true);
  // The blanks around the name are kept, and renaming a workspace doesn't make it the active one.
  Json renamed = ok("workspace_rename", {{"workspace", a}, {"name", " A "}});
  EXPECT_EQ(renamed["name"], " A ");
  EXPECT_EQ(renamed["active"], false);
  Json list = ok("workspace_list");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], " A ");  // byte order: the blank sorts first
  // The snapshot is JSON text inside a JSON string, so it has to be parsed a second time.
  Json snapshot = ok("workspace_snapshot", {{"workspace", b}});
  ASSERT_TRUE(snapshot.is_string());
  EXPECT_EQ(Json::parse(snapshot.get<std::string>())["workspace"]["name"], "b");
}

// A project path becomes a root of the file commands, so one that is no folder now would
// let a folder made there later be reached.
TEST_F(WorkspaceE2E, AProjectPathThatIsNoFolderIsRefusedAndNothingIsMade) {
  TempFolder project;
  TempFolder other;
  ok("workspace_create", {{"name", "real"}, {"projectPath", project.path().string()}});
  // Settled first, because the shell count after the refusals is read once, without waiting.
  ASSERT_TRUE(wait_shells(1));
  const std::string later = (other.path() / "later").string();
  // One path doesn't exist, the other exists but is a device; two spellings of the key make four
  // refusals.
  for (const std::string& path : {later, std::string("/dev/zero")}) {
    for (const char* key : {"projectPath", "project_path"}) {
      EXPECT_EQ(error("workspace_create", {{"name", "w"}, {key, path}}),
                "project path is not a folder: " + path);
    }
  }
  EXPECT_EQ(ok("workspace_list").size(), 1u);
  EXPECT_EQ(live_children(host_.pid()).size(), 1u);
  // The folder appears only after its path was refused, so the read must still be denied. The
  // message names the canonical path.
  fs::create_directories(later);
  std::ofstream(fs::path(later) / "a.txt") << "x";
  EXPECT_EQ(error("fs_read_file", {{"path", later + "/a.txt"}}),
            "path denied (not under workspace roots): " +
                fs::canonical(fs::path(later) / "a.txt").string());
}

TEST_F(WorkspaceE2E, MissingArgumentsAndBadHandles) {
  const std::string ws = ok("workspace_create", {{"name", "w"}})["handle"];
  // Well formed, so it gets past the handle parsing and fails at the lookup.
  const std::string unknown = "workspace:00000000-0000-4000-8000-000000000000";
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  // Some rows fix the order of the checks: pane_split with a malformed pane and an unknown profile
  // reports the profile. A value of the wrong kind, such as the number 7 or an array in place of
  // the arguments, counts as missing. "workspace:123" has the right prefix and fails on its length
  // of 3.
  const Case cases[] = {
      {"workspace_create", {{"name", ""}}, "workspace name cannot be empty"},
      {"workspace_rename", nullptr, "workspace handle required"},
      {"workspace_rename", {{"workspace", 7}, {"name", "x"}}, "workspace handle required"},
      {"workspace_rename", {{"workspace", ws}}, "name required"},
      {"workspace_rename",
       {{"workspace", "ws:1"}, {"name", "x"}},
       "invalid workspace handle, expected workspace:<uuid>"},
      {"workspace_select", Json::array({ws}), "workspace handle required"},
      {"workspace_select",
       {{"handle", unknown}},
       "Workspace not found: 00000000-0000-4000-8000-000000000000"},
      {"workspace_close",
       {{"handle", "workspace:123"}},
       "invalid workspace id: invalid length: found 3"},
      {"workspace_snapshot", {}, "workspace handle required"},
      {"pane_create", {{"workspace_handle", ws}}, "workspace required"},
      {"surface_create",
       {{"workspace", unknown}, {"type", "browser"}},
       "Workspace not found: 00000000-0000-4000-8000-000000000000"},
      {"pane_create",
       {{"workspace", ws}, {"profile_id", "x"}, {"executable", "/bin/sh"}},
       "profile_id cannot be combined with shell, executable, or args"},
      {"pane_split", {{"workspace", ws}}, "pane required"},
      {"pane_split",
       {{"workspace", ws}, {"pane", "pane:zz"}, {"profileId", "nope"}},
       "shell profile not found: nope"},
      {"pane_split",
       {{"workspace", ws}, {"pane", "surface:zz"}},
       "invalid pane handle, expected pane:<uuid>"},
      {"pane_close", {{"handle", ws}}, "pane required"},
      {"pane_close",
       {{"handle", ws}, {"pane", "pane:00000000-0000-4000-8000-000000000009"}},
       "pane not found: 00000000-0000-4000-8000-000000000009"},
      {"operation_get", {}, "operation id required"},
      {"operation_get", {{"id", "x"}}, "operation not found: x"},
      {"operation_cancel", {{"id", "y"}}, "operation not found: y"},
      {"Workspace_List", nullptr, "command not yet wired in zelk-host: Workspace_List"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.cmd, c.args), c.error) << c.cmd << " " << c.args;

  const std::string only_pane = "pane:" + layout_of(host_, ws)["panes"][0]["id"].get<std::string>();
  EXPECT_EQ(error("pane_close", {{"workspace", ws}, {"pane", only_pane}}),
            "Internal error: Cannot close the last pane in a workspace");
  ASSERT_TRUE(wait_shells(1));
}

TEST_F(WorkspaceE2E, ValidatePathChecksACandidateProjectFolder) {
  TempFolder root;
  fs::create_directories(root.path() / "repo" / ".git");
  std::ofstream(root.path() / "file.txt") << "x";
  const std::string missing = (root.path() / "missing").string();
  // Blanks at both ends are trimmed first, so a path of only blanks counts as empty, as does a
  // missing one.
  EXPECT_EQ(error("workspace_validate_path", {{"path", "  \t"}}), "path cannot be empty");
  EXPECT_EQ(error("workspace_validate_path"), "path cannot be empty");
  EXPECT_EQ(error("workspace_validate_path", {{"path", " " + missing + " "}}),
            "path does not exist: " + missing);
  EXPECT_EQ(error("workspace_validate_path", {{"path", (root.path() / "file.txt").string()}}),
            "path is not a directory: " + (root.path() / "file.txt").string());
  // A NUL byte would cut the text short at the system call and name the folder before it.
  const std::string with_nul = root.path().string() + std::string("\0/repo", 6);
  // The length 6, one NUL and the five characters of "/repo", keeps the NUL in the string; without
  // it the literal would end there and add nothing.
  EXPECT_EQ(error("workspace_validate_path", {{"path", with_nul}}),
            "path does not exist: " + with_nul);

  const fs::path canonical = fs::canonical(root.path() / "repo");
  // repo/../repo/ comes back as plain repo: the dots and the last slash are resolved, and the name
  // is still found.
  Json repo =
      ok("workspace_validate_path", {{"path", (root.path() / "repo" / "..").string() + "/repo/"}});
  EXPECT_EQ(repo, Json({{"is_git", true}, {"name", "repo"}, {"path", canonical.string()}}));
  // The .git one level down, in repo, doesn't make its parent a repository.
  EXPECT_EQ(ok("workspace_validate_path", {{"path", root.path().string()}})["is_git"], false);
  // The root folder has no last component to use as a name, so a fixed one stands in.
  EXPECT_EQ(ok("workspace_validate_path", {{"path", "/"}})["name"], "workspace");
}

TEST_F(WorkspaceE2E, ReportsDescribeThisHost) {
  Json ping = ok("system_ping");
  EXPECT_EQ(ping, Json({{"app", "zelk"},
                        {"version", "5.4.16"},
                        {"platform", "linux"},
                        {"host", "zelk-host"},
                        {"shell", "electron"}}));
  Json id = ok("system_identify");
  EXPECT_EQ(id["platform"], "linux");
  EXPECT_EQ(id["product_entry"], "electron+zelk-host");
  EXPECT_EQ(id["host"], "zelk-host");
  EXPECT_TRUE(id["uptime_seconds"].is_number_unsigned());
  EXPECT_EQ(id["persistence"], Json({{"credentials", "data_folder"},
                                     {"saved", true},
                                     {"warning", nullptr},
                                     {"workspaces", "database"}}));
  EXPECT_EQ(id.size(), 11u);

  Json caps = ok("system_capabilities");
  // Methods are listed with dots though commands are sent with underscores, as in system.ping and
  // system_ping. Index 47 is the last of the 48.
  EXPECT_EQ(caps["methods"].size(), 48u);
  EXPECT_EQ(caps["methods"][0], "system.ping");
  EXPECT_EQ(caps["methods"][47], "surface.close");
  EXPECT_EQ(caps["transport"], Json::array({"stdio-jsonrpc", "named_pipe"}));
  EXPECT_EQ(caps["features"].size(), 18u);
  EXPECT_EQ(caps["features"]["desktopCu"], false);
  EXPECT_EQ(caps["mesh"]["federation"], false);
  EXPECT_EQ(caps["mobileProtocol"], 2);

  EXPECT_EQ(ok("operation_list"), Json::array());
  EXPECT_EQ(ok("operations_list"), Json::array());
  EXPECT_EQ(ok("system_tree"), Json({{"workspaces", Json::array()}}));
}

}  // namespace
}  // namespace zelk::testing
