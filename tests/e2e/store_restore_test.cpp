// The host keeps its workspaces in zelk.db under $XDG_CONFIG_HOME/zelk/host: a second
// host started on the same folder finds them again, repairs a broken snapshot from its
// last-known-good copy, survives being killed in the middle of saving, and still serves
// when the folder cannot be used at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/host_folders.h"
#include "support/host_restarts.h"
#include "support/processes.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "zelk_db.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// The test's own connection to zelk.db, opened on the data folder.
class Db : public ZelkDb {
 public:
  Db() : ZelkDb(host_data_dir()) {}
};

// A pane tree with what a restart legitimately changes (the live terminal state) taken out.
Json shape_of(Json panes) {
  for (auto& pane : panes) {
    for (auto& surface : pane["surfaces"]) surface.erase("terminal");
    pane["children"] = shape_of(pane["children"]);
  }
  return panes;
}

std::vector<Json> terminal_states(const Json& panes) {
  std::vector<Json> out;
  for (const auto& pane : panes) {
    for (const auto& surface : pane["surfaces"]) {
      if (surface.contains("terminal") && surface["terminal"].is_object()) {
        out.push_back(surface["terminal"]);
      }
    }
    auto more = terminal_states(pane["children"]);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

class StoreRestoreE2E : public HostRestartTest {
 protected:
  bool logged(std::string_view text) {
    return host_->wait_for_line(
        [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  // Every workspace's layout by handle, as the system tree reports it.
  std::map<std::string, Json> layouts() {
    std::map<std::string, Json> out;
    const Json tree = ok("system_tree");
    for (const auto& w : tree["workspaces"]) {
      out[w["handle"]] = w["layout"]["workspace"];
    }
    return out;
  }
  std::string root_pane(const std::string& handle) {
    return "pane:" + layouts()[handle]["panes"][0]["id"].get<std::string>();
  }
};

TEST_F(StoreRestoreE2E, WorkspacesLayoutAndSelectionSurviveARestart) {
  TempFolder project;
  start();
  const std::string alpha = ok(
      "workspace_create", {{"name", "alpha"}, {"projectPath", project.path().string()}})["handle"];
  const std::string beta = ok("workspace_create", {{"name", "beta"}})["handle"];
  ok("pane_split", {{"workspace", beta}, {"pane", root_pane(beta)}, {"direction", "row"}});
  ok("pane_create", {{"workspace", alpha}, {"split", "v"}});
  ok("surface_create", {{"workspace", alpha}, {"type", "markdown"}});
  ok("workspace_select", {{"handle", alpha}});
  ASSERT_TRUE(wait_until([&] { return live_children(host_->pid()).size() == 4; }));
  const Json list = ok("workspace_list");
  const auto before = layouts();
  stop();

  start();
  EXPECT_TRUE(logged("sqlite ready data_dir=" + host_data_dir().string() + " restored=2"));
  EXPECT_TRUE(logged("terminal sessions restored restored_terminals=4"));
  EXPECT_EQ(ok("workspace_list"), list);  // names, folders and the active one
  const auto after = layouts();
  ASSERT_EQ(after.size(), 2u);
  std::size_t terminals = 0;
  for (const auto& [handle, layout] : before) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(shape_of(after.at(handle)["panes"]), shape_of(layout["panes"]));
    EXPECT_EQ(after.at(handle)["active_pane"], layout["active_pane"]);
    for (const auto& state : terminal_states(after.at(handle)["panes"])) {
      ++terminals;
      EXPECT_EQ(state["status"], "Running");
      EXPECT_EQ(state["restored_after_restart"], true);
      EXPECT_EQ(state["restart_count"], 1);
    }
  }
  EXPECT_EQ(terminals, 4u);
  // Each restored terminal runs a new shell.
  EXPECT_TRUE(wait_until([&] { return live_children(host_->pid()).size() == 4; }));

  // Closing is saved as well: a third start sees only beta.
  ok("workspace_close", {{"workspace", alpha}});
  stop();
  start();
  Json remaining = ok("workspace_list");
  ASSERT_EQ(remaining.size(), 1u);
  EXPECT_EQ(remaining[0]["handle"], beta);
  EXPECT_EQ(remaining[0]["active"], true);
  EXPECT_TRUE(logged("terminal sessions restored restored_terminals=2"));
}

TEST_F(StoreRestoreE2E, CorruptSnapshotComesBackFromItsLastKnownGoodCopy) {
  start();
  const std::string kept = ok("workspace_create", {{"name", "kept"}})["handle"];
  const std::string broken = ok("workspace_create", {{"name", "broken"}})["handle"];
  ok("pane_split", {{"workspace", broken}, {"pane", root_pane(broken)}});
  stop();

  const std::string id = broken.substr(std::string("workspace:").size());
  std::string good;
  {
    Db db;
    auto copy =
        db.text("SELECT state_json FROM workspace_snapshots WHERE workspace_id = ?1 AND slot = ?2",
                {id, "last_known_good"});
    ASSERT_TRUE(copy);
    good = *copy;
    db.run("UPDATE workspaces SET state_json = ?1 WHERE id = ?2",
           {R"({"schema":"zelk.workspace","workspace":{"id":)", id});
  }
  const Json expected = Json::parse(good)["workspace"];

  start();
  EXPECT_TRUE(logged("primary workspace snapshot is invalid workspace_id=" + id));
  EXPECT_TRUE(logged("restored last-known-good workspace snapshot workspace_id=" + id));
  EXPECT_TRUE(logged("restored=2"));
  const auto restored = layouts();
  ASSERT_TRUE(restored.contains(broken));
  ASSERT_TRUE(restored.contains(kept));
  EXPECT_EQ(shape_of(restored.at(broken)["panes"]), shape_of(expected["panes"]));
  stop();

  // Repaired in place: the row holds a snapshot that loads, and the next start needs no
  // fallback.
  {
    Db db;
    auto row = db.text("SELECT state_json FROM workspaces WHERE id = ?1", {id});
    ASSERT_TRUE(row);
    const Json snapshot = Json::parse(*row, nullptr, false);
    ASSERT_FALSE(snapshot.is_discarded()) << *row;
    EXPECT_EQ(snapshot["schema"], "zelk.workspace");
    EXPECT_EQ(snapshot["workspace"]["id"], id);
  }
  start();
  EXPECT_TRUE(logged("restored=2"));
  EXPECT_EQ(layouts().size(), 2u);
  for (const auto& line : host_->log_lines()) {
    EXPECT_EQ(line.find("primary workspace snapshot is invalid"), std::string::npos) << line;
  }
}

TEST_F(StoreRestoreE2E, UnusableDataFolderLeavesTheHostWithoutPersistence) {
  // A regular file where the folder belongs: no permission trick, so it holds for root too.
  fs::create_directories(host_data_dir().parent_path());
  std::ofstream(host_data_dir()) << "not a folder";

  start();  // host-ready still comes
  EXPECT_TRUE(logged("sqlite init failed; continuing without persistence e="));
  EXPECT_TRUE(logged("terminal sessions restored restored_terminals=0"));
  const std::string handle = ok("workspace_create", {{"name", "in memory"}})["handle"];
  Json list = ok("workspace_list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["handle"], handle);
  ok("pane_create", {{"workspace", handle}});
  stop();
  EXPECT_TRUE(fs::is_regular_file(host_data_dir()));

  start();
  EXPECT_EQ(ok("workspace_list"), Json::array());
}

// SIGKILL lands while renames of several workspaces are being saved. Every restart must
// open the store and find each workspace under its last acknowledged name or the one that
// was in flight for it, never lost and never unreadable.
TEST_F(StoreRestoreE2E, KilledInTheMiddleOfABurstEveryWorkspaceKeepsANameItWasGiven) {
  constexpr int kWorkspaces = 4;
  constexpr int kKills = 8;
  std::mt19937 rng(8);

  start();
  std::vector<std::string> handles;
  std::vector<std::set<std::string>> allowed(kWorkspaces);
  for (int i = 0; i < kWorkspaces; ++i) {
    const std::string name = "w" + std::to_string(i);
    handles.push_back(ok("workspace_create", {{"name", name}})["handle"]);
    allowed[i] = {name};
  }

  int round = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const int quiet_rounds = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int r = 0; r <= quiet_rounds; ++r, ++round) {
      std::vector<std::string> ids;
      std::vector<std::string> names;
      for (int i = 0; i < kWorkspaces; ++i) {
        names.push_back("w" + std::to_string(i) + "-r" + std::to_string(round));
        ids.push_back(
            host_->send("workspace_rename", {{"workspace", handles[i]}, {"name", names[i]}}));
        allowed[i].insert(names[i]);
      }
      if (r < quiet_rounds) {
        // A settled round: every rename was saved before it was answered.
        for (int i = 0; i < kWorkspaces; ++i) {
          auto response = host_->wait_response(ids[i]);
          ASSERT_TRUE(response && (*response)["ok"] == true);
          allowed[i] = {names[i]};
        }
      } else {
        // The round the kill interrupts, after a random number of its answers.
        const int answers = std::uniform_int_distribution<int>(0, kWorkspaces)(rng);
        for (int i = 0; i < answers; ++i) {
          auto response = host_->wait_response(ids[i]);
          ASSERT_TRUE(response && (*response)["ok"] == true);
          allowed[i] = {names[i]};
        }
        host_->kill_now(SIGKILL);
        host_->wait_exit();
      }
    }

    start();
    EXPECT_TRUE(logged("sqlite ready")) << "the store did not open";
    Json list = ok("workspace_list");
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kWorkspaces)) << list;
    for (int i = 0; i < kWorkspaces; ++i) {
      auto found = std::find_if(list.begin(), list.end(),
                                [&](const Json& w) { return w["handle"] == handles[i]; });
      ASSERT_NE(found, list.end()) << handles[i];
      const std::string name = (*found)["name"];
      EXPECT_TRUE(allowed[i].contains(name)) << handles[i] << " came back as " << name;
      allowed[i] = {name};
    }
  }
}

}  // namespace
}  // namespace zelk::testing
