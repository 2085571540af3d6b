/*
 * Checks the verdict on a session file compared with the workspaces that are live. Each test
 * plants a file, or leaves it out, and reads the answer: `issues` prevent a pass, `warnings` do
 * not, and `checks` holds the values the verdict rests on. A missing file and broken JSON still
 * give an answer, while text that is not UTF-8 gives an error. The findings test starts from a
 * sound document and alters a few parts per case, so that each finding can be traced to its cause.
 */
#include "session/verify.h"

#include <gtest/gtest.h>

#include "session_fixture.h"

namespace zelk::session::testing {
namespace {

class VerifyTest : public SessionTest {
 protected:
  json verify(const json& options = json::object()) {
    auto verified = verify_session_snapshot(core(), dir(), options);
    EXPECT_TRUE(verified) << verified.error();
    return verified ? *verified : json();
  }
  // A schema-3 document with one entry per handle, each with a split tree and panes.
  json document(const std::vector<std::string>& handles) {
    // With a live handle such an entry causes no findings. `active_workspace`, `host_version` and
    // `reason` are left out, and `right_panel_open` is the one known layout flag, so
    // `chrome_keys_hit` is 1.
    json entries = json::array();
    for (const auto& h : handles) {
      entries.push_back({{"handle", h},
                         {"pane_count", 1},
                         {"split_tree", json::array({json::object()})},
                         {"workspace_snapshot", {{"panes", json::array({json::object()})}}}});
    }
    return json{{"schema", 3},
                {"saved_at", "2026-01-01T00:00:00+00:00"},
                {"chrome", {{"right_panel_open", true}}},
                {"workspaces", entries}};
  }
};

TEST_F(VerifyTest, AMissingFileIsAResultWithANoteForEachCaller) {
  json quiet = verify({{"quiet", true}});
  EXPECT_EQ(quiet, json::parse(R"({"ok": false, "pass": false, "path": ")" + file().string() +
                               R"(", "issues": ["snapshot file missing"], "warnings": [],
                               "checks": {"file_exists": false}, "note": "quiet verify"})"));
  // Only the boolean true is quiet.
  for (const json& options : {json::object(), json({{"quiet", "true"}}), json("x")}) {
    EXPECT_EQ(verify(options)["note"], "No stable snapshot — save once, then re-verify");
  }
}

TEST_F(VerifyTest, AFileThatIsNotJsonIsACorruptResultWithoutANote) {
  // The explicit std::string picks the overload that writes raw bytes; a plain literal would
  // convert equally well to json, and the call would be ambiguous.
  plant(std::string("{oops"));
  const json result = verify();
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["pass"], false);
  ASSERT_EQ(result["issues"].size(), 1u);
  // Only the prefix is compared, since the parser's own message follows it.
  EXPECT_TRUE(result["issues"][0].get<std::string>().starts_with("snapshot JSON corrupt: "));
  EXPECT_EQ(result["checks"], json::parse(R"({"file_exists": true, "json_valid": false})"));
  EXPECT_FALSE(result.contains("note"));
  // Text that is not UTF-8 cannot be read at all.
  plant(std::string("\"\xc3\x28\""));
  EXPECT_EQ(verify_session_snapshot(core(), dir(), json::object()).error().text,
            "stream did not contain valid UTF-8");
}

TEST_F(VerifyTest, FindingsAgainstTheLiveWorkspaces) {
  const std::string live = create("live");
  // A well-formed handle that belongs to no workspace created here.
  const std::string gone = "workspace:00000000-0000-4000-8000-000000000001";
  struct Case {
    const char* name;
    json doc;
    std::vector<std::string> issues;
    std::vector<std::string> warnings;
  };
  // With every entry gone there is nothing to restore, which is an issue; with one of two gone it
  // is only a warning.
  json all_gone = document({gone});
  json one_gone = document({live, gone});
  one_gone["active_workspace"] = gone;
  // The entry also loses its panes and split tree, yet the old schema is the only finding
  // expected: schema 2 gets no warnings for those.
  json schema2 = document({live});
  schema2["schema"] = 2;
  schema2["workspaces"][0]["workspace_snapshot"] = json::object();
  schema2["workspaces"][0]["split_tree"] = json::array();
  // Both entries claim panes their snapshots do not have, 4 in the first and 1 in the second. The
  // second handle is a number, so the message shows `?` for it, and it is not listed among the
  // workspaces that are not live.
  json hollow = document({live, "x"});
  hollow["workspaces"][0]["workspace_snapshot"] = {{"raw", "x"}};
  hollow["workspaces"][0]["pane_count"] = 4;
  hollow["workspaces"][1].erase("workspace_snapshot");
  hollow["workspaces"][1]["handle"] = 5;
  hollow["chrome"] = nullptr;
  hollow.erase("saved_at");
  // Unlike the null chrome above, an absent one is not reported as missing, only as having no
  // known flags.
  json no_chrome = document({live});
  no_chrome.erase("chrome");
  json bad_schema = document({live});
  bad_schema["schema"] = "3";

  const std::vector<Case> cases = {
      {"all gone", all_gone, {"no snapshot workspaces match live list"}, {}},
      {"one of two gone",
       one_gone,
       {},
       {"1 workspace(s) in snapshot not live: " + gone,
        "active_workspace `" + gone + "` not in live workspaces"}},
      {"schema 2", schema2, {}, {"schema 2 < current 3 (soft-migrated on load)"}},
      {"schema 3 without entries",
       json::parse(R"({"schema": 3, "saved_at": "t", "chrome": {"activity_bar_visible": 1},
                       "workspaces": []})"),
       {},
       {"schema 3 snapshot has no split_tree entries (first-run ok)"}},
      {"hollow entries, chrome null, no time",
       hollow,
       {},
       {"chrome object missing", "chrome has no known layout flags (first-run ok)",
        "workspace " + live + " records pane_count=4 but snapshot tree is empty",
        "workspace ? records pane_count=1 but snapshot tree is empty", "saved_at missing"}},
      {"no chrome", no_chrome, {}, {"chrome has no known layout flags (first-run ok)"}},
      {"schema as text", bad_schema, {"schema field missing or invalid"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plant(c.doc);
    const json result = verify();
    EXPECT_EQ(result["ok"], true);
    // The lists are compared whole, so the order of the findings counts as well as their text.
    EXPECT_EQ(result["issues"], json(c.issues));
    EXPECT_EQ(result["warnings"], json(c.warnings));
    // `pass` depends on issues alone; a case with five warnings still passes.
    EXPECT_EQ(result["pass"], c.issues.empty());
    const std::string note = result["note"];
    EXPECT_TRUE(c.issues.empty()
                    ? note.starts_with("Stable snapshot looks restorable")
                    : note == "Stable snapshot has blocking issues — save again or fix workspaces.")
        << note;
  }

  // Two entries, one of them live, give `workspace_snap_count` 2 and `workspace_matched` 1. Both
  // have a split tree, hence `split_tree_hits` 2, and the active handle is the one that is gone.
  plant(one_gone);
  EXPECT_EQ(verify()["checks"], json::parse(R"({
    "active_live": false, "active_workspace": ")" +
                                            gone + R"(", "chrome_keys_hit": 1,
    "chrome_present": true, "file_exists": true, "has_saved_at": true, "host_version": null,
    "json_valid": true, "reason": null, "saved_at": "2026-01-01T00:00:00+00:00", "schema": 3,
    "schema_ok": true, "split_tree_hits": 2, "workspace_live_count": 1, "workspace_matched": 1,
    "workspace_snap_count": 2})"));
  plant(no_chrome);
  EXPECT_EQ(verify()["checks"]["chrome_present"], true);
  EXPECT_EQ(verify()["checks"]["chrome_keys_hit"], 0);
  // A schema given as text is shown as 0 in the checks, not as the text itself.
  plant(bad_schema);
  EXPECT_EQ(verify()["checks"]["schema"], 0);
  EXPECT_EQ(verify()["checks"]["schema_ok"], false);
}

}  // namespace
}  // namespace zelk::session::testing
