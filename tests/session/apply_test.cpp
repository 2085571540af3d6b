/*
 * Tests how a saved session is put back into a running core. A typical test builds workspaces,
 * saves them, changes the live side or rewrites the file, then applies and compares the answer
 * with the live layouts and the stored chrome record. The saved file, the store and the core are
 * shared through the base fixture, so the order of save, change and apply decides what each check
 * proves. An apply imports a saved layout only where the live one holds less or is gone.
 */
#include "session/apply.h"

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/pane_ops.h"
#include "core/workspace_rows.h"
#include "session/layout_tree.h"
#include "session_fixture.h"
#include "support/log_capture.h"

namespace zelk::session::testing {
namespace {

class ApplyTest : public SessionTest {
 protected:
  // A failed apply is reported and answered as null JSON, because the ASSERT macros can only be
  // used in functions that return void.
  json apply(const json& args = json::object()) {
    auto applied = apply_session_snapshot(core(), dir(), args);
    EXPECT_TRUE(applied) << applied.error();
    return applied ? *applied : json();
  }
  json save(const json& request = json::object()) {
    auto saved = save_session_snapshot(core(), dir(), request);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? (*saved)["snapshot"] : json();
  }
  // Splits the root pane in two. A failed ASSERT here leaves only this helper, and the calling
  // test runs on.
  void split(const std::string& handle) {
    auto split = core::split_pane(core(), handle, root_pane(handle),
                                  workspace::SplitDirection::Horizontal, std::nullopt);
    ASSERT_TRUE(split) << split.error();
  }
  // The split itself counts as a pane beside its two halves: one split gives 3, and closing one
  // half brings the count back to 1.
  std::size_t panes_of(const std::string& handle) {
    return count_snapshot_panes_and_surfaces(snapshot_of(handle)).panes;
  }
};

TEST_F(ApplyTest, WithoutAFileNothingChangesButTheNamedSelection) {
  const std::string a = create("a");
  const std::string b = create("b");
  const json result = apply();
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["chrome"], json::object());
  EXPECT_EQ(result["restored_layouts"], 0);
  EXPECT_EQ(result["active_workspace"], nullptr);
  EXPECT_EQ(result["missing_workspace"], false);
  EXPECT_EQ(result["note"],
            "chrome trees rehydrated before select; terminals spawn via "
            "restore_terminal_sessions");
  EXPECT_EQ(result["verify"]["issues"], json::array({"snapshot file missing"}));
  EXPECT_EQ(result["verify"]["note"], "quiet verify");
  // The inner value() unwraps the read, which must succeed; the outer check then says that no
  // record was found.
  EXPECT_FALSE(core::get_app_state(*store_, settings::kUiLayoutKey).value());

  EXPECT_EQ(apply({{"activeWorkspace", a}})["active_workspace"], a);
  EXPECT_EQ(core::list_workspaces(core())->front().active, true);
  // The argument is taken as activeWorkspace above and as active_workspace here; missing_workspace
  // turning true shows that this spelling was read too.
  const json unknown =
      apply({{"active_workspace", "workspace:00000000-0000-4000-8000-00000000000f"}});
  EXPECT_EQ(unknown["active_workspace"], nullptr);
  EXPECT_EQ(unknown["missing_workspace"], true);
  (void)b;
}

TEST_F(ApplyTest, ChromeFromTheArgumentsOrTheFileIsStoredWhenItHasKeys) {
  // The key zenMode comes back from the file as zen_mode. The store is given a different record
  // next, so that each apply below shows which source it wrote from.
  save({{"zenMode", true}});
  store_chrome({{"other", 1}});
  // An empty object given is answered but not stored.
  EXPECT_EQ(apply({{"chrome", json::object()}})["chrome"], json::object());
  EXPECT_EQ(chrome_record(), json({{"other", 1}}));
  EXPECT_EQ(apply()["chrome"], json({{"zen_mode", true}}));
  EXPECT_EQ(chrome_record(), json({{"zen_mode", true}}));
  // Chrome given as an argument wins over the file, which still holds zen_mode.
  EXPECT_EQ(apply({{"chrome", {{"x", 2}}}})["chrome"], json({{"x", 2}}));
  EXPECT_EQ(chrome_record(), json({{"x", 2}}));
  // Something that is no object is answered as it is, never stored.
  EXPECT_EQ(apply({{"chrome", nullptr}})["chrome"], nullptr);
  EXPECT_EQ(chrome_record(), json({{"x", 2}}));
}

TEST_F(ApplyTest, OnlyRicherSavedLayoutsReplaceLiveOnes) {
  const std::string same = create("same");
  split(same);
  const std::string poorer = create("poorer");
  split(poorer);
  const std::string closed = create("closed");
  split(closed);
  // The save records poorer as the active workspace. Another one is selected before the apply, so
  // finding poorer active afterwards shows that the choice came from the file.
  ASSERT_TRUE(core::select_workspace(core(), poorer));
  save();
  EXPECT_EQ(panes_of(poorer), 3u);

  // Live changes after the save: one workspace loses a pane, one goes away altogether.
  const json tree = snapshot_of(poorer)["workspace"]["panes"][0]["children"];
  // Snapshots hold bare pane ids, while close_pane takes a handle, hence the added prefix.
  ASSERT_TRUE(core::close_pane(core(), poorer, "pane:" + tree[1]["id"].get<std::string>()));
  EXPECT_EQ(panes_of(poorer), 1u);
  ASSERT_TRUE(core::close_workspace(core(), closed));
  ASSERT_TRUE(core::select_workspace(core(), same));
  const json same_before = snapshot_of(same);

  const json result = apply();
  // The file holds 3 panes for each workspace. Live, same has 3 and is skipped, poorer has 1 and
  // closed has none, so two layouts are imported.
  EXPECT_EQ(result["restored_layouts"], 2);
  EXPECT_EQ(panes_of(poorer), 3u);
  EXPECT_EQ(panes_of(closed), 3u);
  // Left alone: the same panes and surfaces, terminal state and all.
  EXPECT_EQ(snapshot_of(same)["workspace"]["panes"], same_before["workspace"]["panes"]);
  EXPECT_EQ(result["active_workspace"], poorer);
  EXPECT_EQ(core::workspace_summary(core(), *core::parse_workspace_handle(poorer))->active, true);
  EXPECT_EQ(result["verify"]["pass"], true);
  // The imports are stored.
  auto rows = core::list_workspace_rows(*store_);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 3u);
}

// Told of closes as start-up wires it, the file forgets what closed after a save, and an
// apply at the next start brings none of it back.
TEST_F(ApplyTest, WhatClosedAfterASaveStaysClosed) {
  core().set_closed_listener([this](core::CoreService& c, std::string_view handle, bool closed) {
    forget_closed(c, dir(), handle, closed);
  });
  // Without a file a close writes none.
  const std::string first = create("first");
  ASSERT_TRUE(core::close_workspace_cmd(core(), first));
  EXPECT_FALSE(std::filesystem::exists(file()));

  const std::string kept = create("kept");
  split(kept);
  const std::string poorer = create("poorer");
  split(poorer);
  const std::string closed = create("closed");
  split(closed);
  save();
  const json tree = snapshot_of(poorer)["workspace"]["panes"][0]["children"];
  ASSERT_TRUE(core::close_pane(core(), poorer, "pane:" + tree[1]["id"].get<std::string>()));
  ASSERT_TRUE(core::close_workspace_cmd(core(), closed));

  const json saved = json::parse(file_bytes());
  ASSERT_EQ(saved["workspaces"].size(), 2u);
  // Closing a workspace removed its entry, taking the file from three to two, while closing a pane
  // kept the entry and lowered its pane_count from 3 to 1.
  for (const auto& entry : saved["workspaces"]) {
    EXPECT_NE(entry["handle"], closed);
    EXPECT_EQ(entry["pane_count"], entry["handle"] == poorer ? 1 : 3);
  }
  const json result = apply();
  // File and live side now agree, 3 panes for kept and 1 for poorer, so no entry is richer and
  // nothing is imported.
  EXPECT_EQ(result["restored_layouts"], 0);
  EXPECT_EQ(panes_of(poorer), 1u);
  EXPECT_EQ(core::list_workspaces(core())->size(), 2u);
  EXPECT_EQ(result["verify"]["pass"], true);
}

TEST_F(ApplyTest, EntriesOfferTheirSnapshotAsObjectOrText) {
  const std::string w = create("w");
  split(w);
  const json doc = save();
  ASSERT_TRUE(core::close_workspace(core(), w));
  const json saved = doc["workspaces"][0]["workspace_snapshot"];

  struct Case {
    const char* name;
    json snapshot;
    int restored;
  };
  // A string handed to the json constructor becomes a JSON text value and is not parsed, so the
  // first two cases plant text where the others plant an object or null.
  const std::vector<Case> cases = {
      {"text holding the envelope", json(saved.dump()), 1},
      {"text that is not JSON", json("{nope"), 0},
      {"empty object", json::object(), 0},
      {"null", json(nullptr), 0},
      {"placeholder without panes", json::parse(R"({"panes": [], "surfaces": []})"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)core::close_workspace(core(), w);  // brought back by the case before
    // Each case starts from the good document again, so only the snapshot under test differs.
    json planted = doc;
    planted["workspaces"][0]["workspace_snapshot"] = c.snapshot;
    plant(planted);
    EXPECT_EQ(apply()["restored_layouts"], c.restored);
  }
  // An entry without a text handle is passed over.
  json planted = doc;
  // The last case imported nothing, so w is still closed and its intact layout would be restored;
  // the numeric handle alone accounts for the 0.
  planted["workspaces"][0]["handle"] = 1;
  plant(planted);
  EXPECT_EQ(apply()["restored_layouts"], 0);
}

TEST_F(ApplyTest, AnImportThatFailsIsLoggedAndNotCounted) {
  zelk::testing::LogCapture logs;
  const std::string w = create("w");
  json doc = save();
  ASSERT_TRUE(core::close_workspace(core(), w));
  // Only the id inside the layout is spoiled. The entry's handle stays good and its workspace is
  // gone, so the import is tried and then fails.
  doc["workspaces"][0]["workspace_snapshot"]["workspace"]["id"] = "not a uuid";
  plant(doc);
  EXPECT_EQ(apply()["restored_layouts"], 0);
  EXPECT_NE(logs.text().find("chrome workspace snapshot restore failed handle=" + w),
            std::string::npos)
      << logs.text();
}

TEST_F(ApplyTest, ImportedTerminalsKeepTheOutputTheLiveWorkspaceHeld) {
  const std::string w = create("w");
  split(w);
  const json tree = snapshot_of(w)["workspace"]["panes"][0]["children"];
  const std::string kept = tree[0]["surfaces"][0]["id"];
  const std::string closed_pane = tree[1]["id"];
  {
    // The braces end the hold on the workspace manager, and the life of the pointers into it,
    // before save goes back to the same core.
    auto manager = core().lock_workspace_manager();
    // One dereference opens the lookup's result and the other reaches the workspace itself;
    // binding a reference makes the writes below change the live one.
    auto& ws = **manager->get_workspace(*core::parse_workspace_handle(w));
    for (auto* pane : {&ws.panes[0].children[0], &ws.panes[0].children[1]}) {
      // Both terminals get the same output, so the difference at the end comes only from one of
      // them being closed.
      pane->surfaces[0].terminal->scrollback_base64 = "b2xkIG91dHB1dA==";
      pane->surfaces[0].terminal->scrollback_truncated = true;
    }
  }
  save();
  // With one pane left against 3 in the file, the saved layout is richer and gets imported over
  // the live one.
  ASSERT_TRUE(core::close_pane(core(), w, "pane:" + closed_pane));
  ASSERT_EQ(apply()["restored_layouts"], 1);

  const json panes = snapshot_of(w)["workspace"]["panes"][0]["children"];
  const json& back = panes[0]["surfaces"][0]["terminal"];
  EXPECT_EQ(panes[0]["surfaces"][0]["id"], kept);
  EXPECT_EQ(back["scrollback_base64"], "b2xkIG91dHB1dA==");
  EXPECT_EQ(back["scrollback_truncated"], true);
  // The closed pane's terminal has no live twin: the file kept nothing of its output.
  EXPECT_EQ(panes[1]["surfaces"][0]["terminal"].value("scrollback_base64", ""), "");
}

TEST_F(ApplyTest, AFileThatCannotBeReadFailsTheApplyAndChangesNothing) {
  store_chrome({{"kept", true}});
  plant(std::string("[1,"));
  // Called directly because the helper expects success. This chrome has a key and would be stored
  // by an apply that got through, so the unchanged record shows that the unreadable file stops it
  // first.
  auto applied = apply_session_snapshot(core(), dir(), {{"chrome", {{"x", 1}}}});
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().text.starts_with("EOF while parsing")) << applied.error();
  EXPECT_EQ(chrome_record(), json({{"kept", true}}));
}

}  // namespace
}  // namespace zelk::session::testing
