/*
 * Saves and loads the session file through a real core, store and temporary data folder, and
 * checks what each step leaves behind. A save takes a JSON request, and the tests compare its
 * answer with the bytes on disk and with the chrome record in the store, which the save also
 * updates. Most load tests plant a document at the file's path first, so that schema migration and
 * parse errors can be tried without a save. The remaining tests cover file modes, a write that
 * fails midway and saves from many threads, where the folder must end up with one whole file and
 * nothing else.
 */
#include "session/snapshot_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <set>
#include <thread>
#include <vector>

#include "core/pane_ops.h"
#include "session_fixture.h"
#include "text/rfc3339.h"
#include "workspace/model.h"

namespace zelk::session::testing {
namespace {

namespace fs = std::filesystem;

// The save and load helpers record a failure and then return a null value, so a test goes on after
// one. Tests that expect an error call save_session_snapshot or load_session_snapshot directly.
class SnapshotFileTest : public SessionTest {
 protected:
  json save(const json& request) {
    auto saved = save_session_snapshot(core(), dir(), request);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : json();
  }
  json load() {
    auto loaded = load_session_snapshot(core(), dir());
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : json();
  }
  // Gives every terminal of the workspace some saved output.
  void give_output(const std::string& handle) {
    // The manager stays locked until the return, because `ws` refers to a workspace it holds. None
    // of the dereferences on the next line is checked, so the handle must be that of an existing
    // workspace.
    auto manager = core().lock_workspace_manager();
    auto& ws = **manager->get_workspace(*core::parse_workspace_handle(handle));
    give_output(ws.panes);
  }
  // Walks the whole tree: a container pane has no surfaces of its own, so its leaves are reached
  // through `children`. Surfaces without a terminal are skipped.
  static void give_output(std::vector<workspace::Pane>& panes) {
    for (auto& pane : panes) {
      for (auto& surface : pane.surfaces) {
        // The save test searches the file for the start of this text, so the two must be changed
        // together.
        if (surface.terminal) surface.terminal->scrollback_base64 = "c2VjcmV0LW91dHB1dA==";
      }
      give_output(pane.children);
    }
  }
};

TEST_F(SnapshotFileTest, SaveWritesEveryLiveWorkspaceWithoutTerminalOutput) {
  const std::string beta = create("beta");
  // Splitting the only pane turns it into a container with two leaves. That is where the numbers
  // below come from: 3 panes, 2 surfaces, and one root with 2 children in the split tree.
  ASSERT_TRUE(core::split_pane(core(), beta, root_pane(beta), workspace::SplitDirection::Vertical,
                               std::nullopt));
  // Planted after the split, so that the surfaces of both leaves are reached, and before alpha
  // exists, so that only beta has planted output.
  give_output(beta);
  const std::string alpha = create("alpha");
  // Selected explicitly, so that the expected active workspace does not depend on what creating
  // alpha did to the selection.
  ASSERT_TRUE(core::select_workspace(core(), beta));

  const json result = save({{"reason", "test"}, {"zenMode", true}, {"window", {{"w", 1}}}});
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["path"], file().string());
  const std::string bytes = file_bytes();
  EXPECT_EQ(json::parse(bytes), result["snapshot"]);
  // Keys are written in alphabetical order with an indent of two, so `active_workspace` comes
  // first, and no newline follows the closing brace.
  EXPECT_TRUE(bytes.starts_with("{\n  \"active_workspace\": ")) << bytes.substr(0, 40);
  EXPECT_FALSE(bytes.ends_with("\n"));
  // The raw bytes are searched rather than the terminal fields, so output that leaked into any
  // other part of the document would be found too.
  EXPECT_EQ(bytes.find("c2VjcmV0"), std::string::npos) << "terminal output reached the file";

  const json& doc = result["snapshot"];
  EXPECT_EQ(doc["schema"], 3);
  EXPECT_EQ(doc["host_version"], "5.4.16");
  EXPECT_EQ(doc["reason"], "test");
  EXPECT_EQ(doc["note"],
            "stable snapshot for restart / post-update restore (schema 3: split tree + "
            "hollow-layout rehydrate)");
  EXPECT_EQ(doc["window"], json({{"w", 1}}));
  EXPECT_EQ(doc["active_workspace"], beta);
  const std::string saved_at = doc["saved_at"];
  // The time must carry the numeric UTC offset; a trailing `Z` would fail here although it is
  // valid RFC 3339.
  EXPECT_TRUE(saved_at.ends_with("+00:00")) << saved_at;
  EXPECT_TRUE(text::parse_rfc3339(saved_at)) << saved_at;
  // Nothing was stored before, so the chrome consists of the request's `zenMode` alone, renamed to
  // snake_case. The save writes the same merged record back to the store.
  EXPECT_EQ(doc["chrome"], json({{"zen_mode", true}}));
  EXPECT_EQ(chrome_record(), json({{"zen_mode", true}}));

  const json& entries = doc["workspaces"];
  ASSERT_EQ(entries.size(), 2u);
  // Alpha was created last and still comes first, so the order is not that of creation.
  EXPECT_EQ(entries[0]["handle"], alpha);  // in the order the core lists them
  EXPECT_EQ(entries[0]["active"], false);
  EXPECT_EQ(entries[0]["project_path"], nullptr);
  EXPECT_EQ(entries[0]["pane_count"], 1);
  const json& b = entries[1];
  EXPECT_EQ(b["name"], "beta");
  EXPECT_EQ(b["active"], true);
  EXPECT_EQ(b["pane_count"], 3);
  EXPECT_EQ(b["surface_count"], 2);
  ASSERT_EQ(b["split_tree"].size(), 1u);
  EXPECT_EQ(b["split_tree"][0]["children"].size(), 2u);
  EXPECT_EQ(b["workspace_snapshot"]["schema"], "zelk.workspace");
  // The split's new pane has a live shell, whose scrollback the save takes from the session:
  // empty until the shell has printed its prompt, and an empty one is not marked as stripped.
  // The other pane's planted output is always stripped.
  int stripped = 0;
  for (const json& leaf : b["workspace_snapshot"]["workspace"]["panes"][0]["children"]) {
    const json& terminal = leaf["surfaces"][0]["terminal"];
    EXPECT_EQ(terminal["scrollback_base64"], "");
    if (terminal.contains("scrollback_stripped")) {
      EXPECT_EQ(terminal["scrollback_stripped"], true);
      ++stripped;
    }
  }
  EXPECT_GE(stripped, 1);
}

// Three layers are merged, later ones winning: the stored record, the request's `chrome`, then the
// flags at the request's top level. In the first case `right_panel_open` goes from true to false
// through `chrome`, `sidebar_width` 300 survives from the store, and `zenMode` adds `zen_mode`.
// Only the top-level flags are renamed; `camelKey` inside `chrome` is copied as it stands.
TEST_F(SnapshotFileTest, ChromeMergesTheStoredRecordTheRequestAndItsFlags) {
  struct Case {
    const char* name;
    json stored;  // null: nothing stored
    json request;
    json chrome;  // in the file
    json record;  // stored afterwards
  };
  const std::vector<Case> cases = {
      {"request chrome over stored, then flags",
       {{"right_panel_open", true}, {"sidebar_width", 300}},
       json::parse(R"({"zenMode": true, "chrome": {"right_panel_open": false, "camelKey": 1}})"),
       json::parse(
           R"({"right_panel_open": false, "sidebar_width": 300, "zen_mode": true, "camelKey": 1})"),
       json::parse(
           R"({"right_panel_open": false, "sidebar_width": 300, "zen_mode": true, "camelKey": 1})")},
      {"snake_case flag wins, any type copied", nullptr,
       json::parse(R"({"zen_mode": false, "zenMode": true, "lastNavView": null})"),
       json::parse(R"({"zen_mode": false, "last_nav_view": null})"),
       json::parse(R"({"zen_mode": false, "last_nav_view": null})")},
      {"stored non-object replaced by request chrome", json::array({1, 2}),
       json::parse(R"({"chrome": {"a": 1}, "rightPanelOpen": false})"),
       json::parse(R"({"a": 1, "right_panel_open": false})"),
       json::parse(R"({"a": 1, "right_panel_open": false})")},
      {"stored non-object takes no flags and stays", json::array({1, 2}),
       json::parse(R"({"zenMode": true})"), json::array({1, 2}), json::array({1, 2})},
      {"request that is no object changes nothing",
       {{"x", 1}},
       json("text"),
       {{"x", 1}},
       {{"x", 1}}},
      {"empty chrome is not stored", nullptr, json::object(), json::object(), json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one store, so each first overwrites what the one before left there. A null
    // `stored` is written as an empty object, which brings no keys to the merge.
    store_chrome(c.stored.is_null() ? json::object() : c.stored);
    // The save has to come before the record is read, since it is the save that stores the merged
    // chrome.
    EXPECT_EQ(save(c.request)["snapshot"]["chrome"], c.chrome);
    EXPECT_EQ(chrome_record(), c.record);
  }
}

// The presence of a key decides, not its value. A `reason` of 5 gives "unspecified" and does not
// fall through to `source`, which counts only when `reason` is absent; an empty reason is kept. A
// null `layout` gives a null window, `window` wins over `layout`, and a null `active_workspace`
// still hides `activeWorkspace`.
TEST_F(SnapshotFileTest, ReasonWindowAndActiveWorkspaceFromTheRequest) {
  struct Case {
    json request;
    json reason;
    json window;
    json active;
  };
  const std::vector<Case> cases = {
      {json("not an object"), "unspecified", json::object(), nullptr},
      {json::parse(R"({"reason": 5, "source": "x"})"), "unspecified", json::object(), nullptr},
      {json::parse(R"({"source": "x"})"), "x", json::object(), nullptr},
      {json::parse(R"({"reason": ""})"), "", json::object(), nullptr},
      {json::parse(R"({"layout": null})"), "unspecified", nullptr, nullptr},
      {json::parse(R"({"window": {"a": 1}, "layout": 2})"), "unspecified", {{"a", 1}}, nullptr},
      // With no live workspace the request's own value stands, whatever it is.
      {json::parse(R"({"activeWorkspace": "workspace:elsewhere"})"), "unspecified", json::object(),
       "workspace:elsewhere"},
      {json::parse(R"({"active_workspace": null, "activeWorkspace": "x"})"), "unspecified",
       json::object(), nullptr},
      {json::parse(R"({"activeWorkspace": 3})"), "unspecified", json::object(), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    const json doc = save(c.request)["snapshot"];
    EXPECT_EQ(doc["reason"], c.reason);
    EXPECT_EQ(doc["window"], c.window);
    EXPECT_EQ(doc["active_workspace"], c.active);
    EXPECT_EQ(doc["workspaces"], json::array());
  }
}

TEST_F(SnapshotFileTest, SaveMakesItsFolderAndFailsWhereNoneCanBe) {
  ASSERT_FALSE(fs::exists(dir()));
  save(json::object());
  EXPECT_TRUE(fs::exists(file()));

  // A regular file stands where a parent folder is needed, so creating `host` below it fails for
  // every user, which a folder without write permission would not ensure for root.
  std::ofstream(data_.path() / "a-file") << "x";
  auto blocked = save_session_snapshot(core(), data_.path() / "a-file" / "host", json::object());
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().text.find("os error"), std::string::npos) << blocked.error();
}

TEST_F(SnapshotFileTest, TheFileIsTheUsersAloneAlsoWhenAnOlderHostLeftItOpen) {
  // Whole modes are compared, so a single bit for group or others fails the test.
  auto mode = [](const fs::path& path) { return fs::status(path).permissions(); };
  save(json::object());
  EXPECT_EQ(mode(dir()), fs::perms::owner_all);
  EXPECT_EQ(mode(file()), fs::perms::owner_read | fs::perms::owner_write);
  // Opens the existing file to group and others. The next save has to end with the narrow mode
  // again rather than carry over the mode it finds.
  fs::permissions(file(), fs::perms(0644));
  save(json::object());
  EXPECT_EQ(mode(file()), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SnapshotFileTest, AFailedWriteLeavesTheLastGoodFileWhole) {
  save({{"reason", "good"}});
  const std::string good = file_bytes();
  // The good file lists no workspaces, so five entries make the next document clearly longer than
  // the limit set below.
  for (int i = 0; i < 5; ++i) create("w" + std::to_string(i));
  // Files may grow no further than the good one: the next, longer document fails midway.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Only the soft limit is lowered. The hard limit is copied unchanged, because an unprivileged
  // process could not raise it again afterwards.
  rlimit small = before;
  small.rlim_cur = good.size() + 1;
  // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write return an error instead, so this must be set before the limit is.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = save_session_snapshot(core(), dir(), {{"reason", "bad"}});
  ::setrlimit(RLIMIT_FSIZE, &before);
  // The limit covers the whole process, so it is lifted before the handler comes back, and both
  // are restored before the first assertion that could leave the test early.
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text.find("os error"), std::string::npos) << failed.error();
  EXPECT_EQ(file_bytes(), good);
  // The listing must hold the session file alone, which shows that the failed save left no partial
  // file beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"session-stable-v1.json"});
}

TEST_F(SnapshotFileTest, SavesAtOnceLeaveOneWholeFileAndNoTemporaries) {
  create("w");
  std::vector<std::thread> savers;
  for (int i = 0; i < 20; ++i) {
    // `i` is captured by value, since the loop changes it while the threads run.
    savers.emplace_back([this, i] {
      auto saved = save_session_snapshot(core(), dir(), {{"reason", "r" + std::to_string(i)}});
      EXPECT_TRUE(saved) << saved.error();
    });
  }
  // All savers must be done before the file is read and the folder listed. Which of them wrote
  // last is open, so only the first letter of the reason is checked.
  for (auto& t : savers) t.join();
  const json doc = json::parse(file_bytes());
  EXPECT_TRUE(doc["reason"].get<std::string>().starts_with("r"));
  EXPECT_EQ(doc["workspaces"].size(), 1u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"session-stable-v1.json"});
}

// A missing file is no error: the load succeeds with `ok` false and a null snapshot. The fallback
// holds the stored chrome and a short entry for each live workspace, without panes.
TEST_F(SnapshotFileTest, LoadWithoutAFileFallsBackToLiveState) {
  const std::string w = create("w");
  store_chrome({{"zen_mode", true}});
  EXPECT_EQ(load(), json::parse(R"({"ok": false, "snapshot": null,
    "note": "no stable snapshot yet — using live state fallback",
    "fallback": {"chrome": {"zen_mode": true}, "workspaces": [
      {"active": true, "handle": ")" +
                                w + R"(", "name": "w", "project_path": null}]}})"));
  // The load must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(dir()));
}

// Documents below schema 3 gain `migrated_from_schema` and an empty object for an absent `chrome`
// or `window`; a null or a number already there is kept. A schema that is missing or text counts
// as 1, so "3" migrates from 1. The document's own `schema` is not rewritten, and the answer
// repeats it, or says 3 if there is none. Schema 7 and a document that is no object pass through
// unchanged.
TEST_F(SnapshotFileTest, LoadMigratesOlderSchemasInMemoryOnly) {
  struct Case {
    json document;
    json snapshot;  // as loaded
    json schema;    // the answer's `schema`
  };
  const std::vector<Case> cases = {
      {json::parse(R"({"schema": 2, "workspaces": [1]})"),
       json::parse(
           R"({"schema": 2, "workspaces": [1], "chrome": {}, "window": {}, "migrated_from_schema": 2})"),
       2},
      {json::parse(R"({"schema": "3", "window": 5})"),
       json::parse(R"({"schema": "3", "window": 5, "chrome": {}, "migrated_from_schema": 1})"),
       "3"},
      {json::parse(R"({"chrome": null})"),
       json::parse(R"({"chrome": null, "window": {}, "migrated_from_schema": 1})"), 3},
      {json::parse(R"({"schema": 0})"),
       json::parse(R"({"schema": 0, "chrome": {}, "window": {}, "migrated_from_schema": 0})"), 0},
      {json::parse(R"({"schema": 7})"), json::parse(R"({"schema": 7})"), 7},
      {json::parse(R"([1, 2])"), json::parse(R"([1, 2])"), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document.dump());
    plant(c.document);
    const std::string before = file_bytes();
    const json loaded = load();
    EXPECT_EQ(loaded["ok"], true);
    EXPECT_EQ(loaded["path"], file().string());
    EXPECT_EQ(loaded["snapshot"], c.snapshot);
    EXPECT_EQ(loaded["schema"], c.schema);
    // The answer's chrome falls back to an empty object only when the key is absent; a null chrome
    // comes back as null. The `contains` test is also needed because `[]` on a const object
    // requires the key to exist.
    EXPECT_EQ(loaded["chrome"], c.snapshot.is_object() && c.snapshot.contains("chrome")
                                    ? c.snapshot["chrome"]
                                    : json::object());
    EXPECT_EQ(file_bytes(), before);
  }
}

TEST_F(SnapshotFileTest, ASavedFileLoadsBackWithItsKeysLiftedOut) {
  const std::string w = create("w");
  const json doc = save({{"reason", "round"}})["snapshot"];
  const json loaded = load();
  // The file is already at the current schema, so it comes back equal, with no migration mark
  // added.
  EXPECT_EQ(loaded["snapshot"], doc);
  for (const char* key : {"chrome", "active_workspace", "workspaces", "window", "schema",
                          "host_version", "reason", "saved_at"}) {
    EXPECT_EQ(loaded[key], doc[key]) << key;
  }
  EXPECT_EQ(loaded["active_workspace"], w);
}

TEST_F(SnapshotFileTest, AFileThatIsNotJsonTextFailsTheLoadAndStaysAsItWas) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  // The position is where parsing stopped: the first text is 22 bytes long and ends inside a
  // string, hence column 22. In "not json" the `n` can only begin `null`, so the `o` in column 2
  // is the error. Bytes that are not UTF-8 give an error without a position.
  const std::vector<Case> cases = {
      {"{\"schema\": 3, \"workspa", "EOF while parsing a string at line 1 column 22"},
      {"not json", "expected ident at line 1 column 2"},
      {"{\"name\": \"\xff\"}", "stream did not contain valid UTF-8"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    plant(c.bytes);
    auto loaded = load_session_snapshot(core(), dir());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, c.error);
    EXPECT_EQ(file_bytes(), c.bytes);
  }
}

}  // namespace
}  // namespace zelk::session::testing
