// The scan of the five session stores under HOME: rows, order, filters and reported trouble.
#include "external/sessions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "session_home.h"

namespace zelk::external {
namespace {

using testing::test_home;
using testing::write_home_file;

// Writes small session stores under HOME, scans them with discover_external_sessions, and checks
// the rows, errors and scanned paths that come back. Five stores feed one list, newest first,
// narrowed by workspace and limit. find_row picks a row by id, or gives null for an unknown one;
// its pointer lies inside the scan's own vector, so the scan must outlive it. Tests that count
// rows or expect a missing store need a HOME that no other test has filled.
const ExternalSession* find_row(const ExternalSessionScan& scan, std::string_view id) {
  for (const auto& row : scan.sessions) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

std::string home_path(const std::string& relative) {
  return (test_home() / relative).string();
}

TEST(ExternalSessions, ScansAllFiveStoresNewestFirst) {
  // The id comes from the first line's payload, not the file name, and the title from the message
  // on the line after it.
  write_home_file(".codex/sessions/2024/01/rollout.jsonl",
                  R"({"type":"session_meta","payload":{"session_id":"cx-1","cwd":"/work/app"}})"
                  "\n"
                  R"({"type":"event","payload":{"message":"Fix the login bug please"}})"
                  "\n",
                  1'700'000'500);
  // A line that isn't JSON is passed over. Nothing in the file gives a cwd, so the /work/app
  // expected below comes from the folder name -work-app.
  write_home_file(".claude/projects/-work-app/cl-1.jsonl",
                  "not json\n"
                  R"({"aiTitle":"Refactor auth"})"
                  "\n",
                  1'700'000'400);
  write_home_file(".morvek/tasks/task-7.json", "{}", 1'700'000'300);
  // The newest file of all, so it would head the list if names with a leading dot weren't skipped.
  write_home_file(".morvek/tasks/.hidden", "", 1'700'000'900);
  // The second entry has no session_id and yields no row.
  write_home_file(".grok/active_sessions.json",
                  R"([{"session_id":"grok-session-1","cwd":"/work/app","pid":4242,
                       "opened_at":"2023-11-14T22:13:20Z"},{"cwd":"/no/id"}])");
  // The query tags are stripped from the title, and the cwd is found inside the message.
  write_home_file(
      ".cursor/projects/p/agent-transcripts/cu-1.jsonl",
      R"({"role":"user","message":{"content":[{"text":"<user_query>Add tests</user_query>"}],"cwd":"/work/app"}})"
      "\n",
      1'700'000'100);

  const auto scan = discover_external_sessions(std::nullopt, 100);
  EXPECT_TRUE(scan.errors.empty()) << nlohmann::json(scan.errors).dump();
  EXPECT_EQ(scan.scanned, (std::vector<std::string>{
                              home_path(".codex/sessions"), home_path(".claude/projects"),
                              home_path(".morvek/tasks"), home_path(".grok/active_sessions.json"),
                              home_path(".cursor/projects")}));
  std::vector<std::string> ids;
  for (const auto& row : scan.sessions) ids.push_back(row.id);
  // The grok row's time comes from opened_at (1700000000), below every file here.
  EXPECT_EQ(ids, (std::vector<std::string>{"cx-1", "cl-1", "task-7", "cu-1", "grok-session-1"}));

  const auto json = session_to_json(scan.sessions.front());
  std::vector<std::string> keys;
  // nlohmann::json keeps object keys sorted, so this list is alphabetical and doesn't show the
  // order of writing.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"cwd", "excerpt", "id", "is_live", "kind", "path",
                                      "resume_command", "title", "updated_at", "updated_at_unix"}));
  EXPECT_EQ(json["title"], "Fix the login bug please");
  EXPECT_EQ(json["cwd"], "/work/app");
  // 1700000500 is 500 seconds past 22:13:20, which makes 22:21:40.
  EXPECT_EQ(json["updated_at"], "2023-11-14T22:21:40+00:00");
  EXPECT_EQ(json["resume_command"], "codex resume cx-1");

  const auto* claude = find_row(scan, "cl-1");
  ASSERT_TRUE(claude);
  EXPECT_EQ(claude->title, "Refactor auth");
  EXPECT_EQ(claude->cwd, "/work/app");
  const auto* grok = find_row(scan, "grok-session-1");
  ASSERT_TRUE(grok);
  // The test starts no process 4242: a positive pid in the entry is enough.
  EXPECT_TRUE(grok->is_live);
  // The title takes the first 8 characters of the id.
  EXPECT_EQ(grok->title, "Grok grok-ses");
  // Kept as the store wrote it, ending in Z, where times taken from files end in +00:00.
  EXPECT_EQ(grok->updated_at, "2023-11-14T22:13:20Z");
  const auto* cursor = find_row(scan, "cu-1");
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->title, "Add tests");
  EXPECT_EQ(cursor->cwd, "/work/app");
  EXPECT_EQ(cursor->resume_command, "");
  const auto* morvek = find_row(scan, "task-7");
  ASSERT_TRUE(morvek);
  EXPECT_EQ(morvek->title, "Morvek task-7");
  EXPECT_FALSE(morvek->cwd);
}

// Listing reads a session's first lines only, so a session of any size keeps its place.
TEST(ExternalSessions, AHugeSessionIsListedFromItsFirstLines) {
  // The tail behind the hole holds another message, which must not become the title.
  testing::write_huge_home_file(
      ".codex/sessions/big.jsonl",
      R"({"type":"session_meta","payload":{"session_id":"cx-big","cwd":"/work/app"}})"
      "\n"
      R"({"payload":{"message":"The long refactor"}})"
      "\n",
      R"({"payload":{"message":"latest"}})"
      "\n");
  testing::write_huge_home_file(".claude/projects/-work-app/cl-big.jsonl",
                                "{\"aiTitle\":\"Long auth work\"}\n", "{}\n");
  testing::write_huge_home_file(".cursor/projects/p/agent-transcripts/cu-big.jsonl",
                                R"({"role":"user","content":"Port it all","cwd":"/work/app"})"
                                "\n",
                                "{}\n");
  // Filtering by workspace also proves the cwd was found: a row without one would drop out.
  const auto scan = discover_external_sessions(std::string("/work/app"), 100);
  const auto* codex = find_row(scan, "cx-big");
  ASSERT_TRUE(codex) << nlohmann::json(scan.errors).dump();
  EXPECT_EQ(codex->title, "The long refactor");
  const auto* claude = find_row(scan, "cl-big");
  ASSERT_TRUE(claude);
  EXPECT_EQ(claude->title, "Long auth work");
  const auto* cursor = find_row(scan, "cu-big");
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->title, "Port it all");
}

TEST(ExternalSessions, MissingAndBrokenStoresBecomeErrorsNotFailures) {
  // An object where a list is expected, so this store becomes an error and is left out of the
  // scanned paths.
  write_home_file(".grok/active_sessions.json", R"({"session_id":"x"})");
  write_home_file(".morvek/tasks/t1", "");
  const auto scan = discover_external_sessions(std::nullopt, 16);
  ASSERT_EQ(scan.errors.size(), 4u);
  EXPECT_EQ(scan.errors[0], "codex: missing " + home_path(".codex/sessions"));
  EXPECT_EQ(scan.errors[1], "claude: missing " + home_path(".claude/projects"));
  EXPECT_TRUE(scan.errors[2].starts_with("grok: ")) << scan.errors[2];
  EXPECT_EQ(scan.errors[3], "cursor: missing " + home_path(".cursor/projects"));
  EXPECT_EQ(scan.scanned, (std::vector<std::string>{home_path(".morvek/tasks")}));
  ASSERT_EQ(scan.sessions.size(), 1u);
  EXPECT_EQ(scan.sessions[0].id, "t1");
}

TEST(ExternalSessions, WithoutHomeOnlyTheHomeError) {
  // A copy, since unsetenv can leave getenv's pointer dangling. HOME goes back before the checks,
  // so later tests have it whatever these find.
  const std::string home = std::getenv("HOME");
  unsetenv("HOME");
  unsetenv("USERPROFILE");
  const auto scan = discover_external_sessions(std::nullopt, 16);
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(scan.errors, (std::vector<std::string>{"HOME/USERPROFILE not set"}));
  EXPECT_TRUE(scan.scanned.empty());
}

TEST(ExternalSessions, WorkspaceRule) {
  struct Case {
    std::optional<std::string> cwd;
    std::optional<std::string> root;
    bool matches;
  };
  // A blank root filters nothing, while a blank or missing cwd matches no real root. Otherwise
  // either path may contain the other: /work and /work/app/src both match /work/app. Whole folder
  // names are compared, so /work/app2 doesn't match, nor does /Work/app with its capital.
  // Backslashes count as slashes and a trailing slash is ignored.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true}, {std::nullopt, "   ", true},
      {std::nullopt, "/work/app", false}, {"  ", "/work/app", false},
      {"/work/app", "/work/app", true},   {"/work/app/src", "/work/app", true},
      {"/work", "/work/app", true},       {"/work/app2", "/work/app", false},
      {"/Work/app", "/work/app", false},  {"C:/work/app", "C:\\work\\app", true},
      {"/work/app/", "/work/app", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_matches_workspace(c.cwd, c.root), c.matches)
        << c.cwd.value_or("<none>") << " vs " << c.root.value_or("<none>");
  }
}

TEST(ExternalSessions, LimitAndRootFilterTheRows) {
  for (int i = 0; i < 3; ++i) {
    // Every pass writes the same three entries over the last, so the total is 3 grok rows plus 3
    // morvek files, 6.
    write_home_file(".grok/active_sessions.json",
                    R"([{"session_id":"g1","cwd":"/a"},{"session_id":"g2","cwd":"/b"},
                        {"session_id":"g3"}])");
    write_home_file(".morvek/tasks/m" + std::to_string(i), "");
  }
  // A limit of 0 is raised to 1.
  EXPECT_EQ(discover_external_sessions(std::nullopt, 0).sessions.size(), 1u);
  EXPECT_EQ(discover_external_sessions(std::nullopt, 500).sessions.size(), 6u);
  const auto rooted = discover_external_sessions("/a", 100);
  ASSERT_EQ(rooted.sessions.size(), 1u);  // rows without cwd drop out
  EXPECT_EQ(rooted.sessions[0].id, "g1");
}

TEST(ExternalSessions, CodexIdsAndTitles) {
  const std::string uuid = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  // The id is the UUID at the end of the name. A message of 42 isn't text, and `text` isn't read
  // in its place, so the stock title shows.
  write_home_file(".codex/sessions/rollout-2024-" + uuid + ".jsonl",
                  R"({"payload":{"message":42,"text":"ignored"}})"
                  "\n");
  // The first message decides even when empty: the title is "" and `later` is ignored. Three
  // folders down is still listed; the next file, one deeper, is not.
  write_home_file(".codex/sessions/a/b/c/deep.jsonl", R"({"payload":{"message":""}})"
                                                      "\n"
                                                      R"({"payload":{"message":"later"}})"
                                                      "\n");
  write_home_file(".codex/sessions/a/b/c/d/too-deep.jsonl", "");
  // Two bytes that aren't valid UTF-8 cost the title but not the row, whose id is then the file
  // name.
  write_home_file(".codex/sessions/bad.jsonl", "\xff\xfe");
  const auto scan = discover_external_sessions(std::nullopt, 100);
  const auto* by_uuid = find_row(scan, uuid);
  ASSERT_TRUE(by_uuid);
  EXPECT_EQ(by_uuid->title, "Codex session");
  const auto* deep = find_row(scan, "deep");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->title, "");
  EXPECT_EQ(deep->excerpt, "");
  EXPECT_FALSE(find_row(scan, "too-deep"));
  const auto* bad = find_row(scan, "bad");
  ASSERT_TRUE(bad) << "an unreadable file still lists";
  EXPECT_EQ(bad->title, "Codex session");
}

TEST(ExternalSessions, ClaudeFolderNamesBecomeFolders) {
  // Dashes turn into slashes, so a dash within a folder's own name can't be told from a separator:
  // my-app comes back as my/app.
  write_home_file(".claude/projects/-Users-ann-my-app/a.jsonl", "");
  write_home_file(".claude/projects/Users-ann/b.jsonl", "");
  write_home_file(".claude/projects/C--work/c.jsonl", "");
  // Session files lie directly in a project folder; one nested deeper isn't listed.
  write_home_file(".claude/projects/C--work/nested/d.jsonl", "");
  const auto scan = discover_external_sessions(std::nullopt, 100);
  EXPECT_EQ(find_row(scan, "a")->cwd, "/Users/ann/my/app");
  EXPECT_EQ(find_row(scan, "b")->cwd, "/Users/ann");
  EXPECT_EQ(find_row(scan, "c")->cwd, "C//work");
  EXPECT_EQ(find_row(scan, "c")->title, "Claude session");
  EXPECT_FALSE(find_row(scan, "d"));
}

TEST(ExternalSessions, CursorNeedsTranscriptFoldersAndCleansQueries) {
  // Files count only below agent-transcripts, but at greater depth too, as y shows.
  write_home_file(".cursor/projects/p/notes/x.jsonl", R"({"role":"user","text":"hi"})"
                                                      "\n");
  // Assistant text serves as the excerpt but not as the title, which stays the stock one.
  write_home_file(".cursor/projects/p/agent-transcripts/deep/er/y.jsonl",
                  R"({"role":"assistant","content":"Done with it"})"
                  "\n");
  const auto scan = discover_external_sessions(std::nullopt, 100);
  EXPECT_FALSE(find_row(scan, "x"));
  const auto* y = find_row(scan, "y");
  ASSERT_TRUE(y);
  EXPECT_EQ(y->title, "Cursor session");
  EXPECT_EQ(y->excerpt, "Done with it");
}

// Listing parses only the lines that can hold a field it reads; a name spelled with escapes
// must still count.
TEST(ExternalSessions, FieldsSpelledWithEscapesAreStillRead) {
  write_home_file(".codex/sessions/esc.jsonl",
                  R"({"type":"session_\u006deta","payload":{"session_id":"cx-esc"}})"
                  "\n"
                  R"({"payload":{"m\u0065ssage":"Escaped request"}})"
                  "\n");
  write_home_file(".claude/projects/-work/cl-esc.jsonl", R"({"ai\u0054itle":"Escaped title"})"
                                                         "\n");
  write_home_file(".cursor/projects/p/agent-transcripts/cu-esc.jsonl",
                  R"({"role":"user","con\u0074ent":"Escaped query"})"
                  "\n");
  const auto scan = discover_external_sessions(std::nullopt, 100);
  const auto* codex = find_row(scan, "cx-esc");
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->excerpt, "Escaped request");
  const auto* claude = find_row(scan, "cl-esc");
  ASSERT_TRUE(claude);
  EXPECT_EQ(claude->title, "Escaped title");
  const auto* cursor = find_row(scan, "cu-esc");
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->title, "Escaped query");
}

TEST(ExternalSessions, GrokLivenessAndTimes) {
  // Only a whole number above 0 makes a row live: 0, -5, 12.5 and the text "7" don't.
  write_home_file(".grok/active_sessions.json",
                  R"([{"session_id":"a","pid":0},{"session_id":"b","pid":-5},
                      {"session_id":"c","pid":12.5},{"session_id":"d","pid":"7"},
                      {"session_id":"e","pid":1,"opened_at":"yesterday"},
                      {"session_id":"f","opened_at":"2024-01-02 03:04:05Z"}])",
                  1'700'000'000);
  const auto scan = discover_external_sessions(std::nullopt, 100);
  for (const char* id : {"a", "b", "c", "d"}) EXPECT_FALSE(find_row(scan, id)->is_live) << id;
  const auto* e = find_row(scan, "e");
  EXPECT_TRUE(e->is_live);
  EXPECT_EQ(e->updated_at, "yesterday");
  // `yesterday` can't be read as a time, so the number falls back to the file's own 1700000000
  // while the text stays as written.
  EXPECT_EQ(e->updated_at_unix, 1'700'000'000u);
  EXPECT_EQ(e->title, "Grok e");
  // A space may stand in for the T. 2024-01-02 starts at 1704153600, and 03:04:05 adds 11045.
  EXPECT_EQ(find_row(scan, "f")->updated_at_unix, 1'704'164'645u);
}

TEST(ExternalSessions, TimeTexts) {
  EXPECT_EQ(unix_secs_to_rfc3339(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(unix_secs_to_rfc3339(1'700'000'000), "2023-11-14T22:13:20+00:00");
  // Far past the year 9999, so the number itself comes back as text.
  EXPECT_EQ(unix_secs_to_rfc3339(999'999'999'999), "999999999999");
}

}  // namespace
}  // namespace zelk::external
