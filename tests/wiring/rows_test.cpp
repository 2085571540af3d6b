/*
 * Checks the functions that turn notebooks, surfaces, mesh tasks, chat messages, notifications and
 * sessions into JSON rows. Each test fills a plain struct, converts it, and compares either the
 * whole result or single keys. The expectations centre on the edges of the conversion: values that
 * are not set become null, stored JSON text is parsed in one place and passed through in another,
 * and long text is cut by characters.
 */
#include "wiring/rows.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::wiring {
namespace {

using Json = nlohmann::json;

TEST(WiringRows, NotebookTagsAreParsedBack) {
  notebooks::NotebookRow row;
  row.id = "n1";
  row.title = "T";
  row.created_at = row.updated_at = "2024-01-01T00:00:00Z";
  // Text that parses as a whole keeps its type, so an object or a bare string comes through
  // unchanged and outer spaces do no harm. Anything else becomes an empty array: "[1] trailing"
  // begins with a valid array, but the rest spoils it, so the result is [] and not [1].
  const struct {
    const char* tags_json;
    Json tags;
  } cases[] = {
      {"[]", Json::array()},       {" {\"a\":1} ", Json{{"a", 1}}}, {"\"just text\"", "just text"},
      {"not json", Json::array()}, {"[1] trailing", Json::array()},
  };
  for (const auto& c : cases) {
    row.tags_json = c.tags_json;
    Json out = notebook_json(row);
    EXPECT_EQ(out["tags"], c.tags) << c.tags_json;
    EXPECT_EQ(out["template"], nullptr);
    EXPECT_EQ(out["workspace_id"], nullptr);
  }
}

TEST(WiringRows, LayoutSurfaceRows) {
  workspace::Surface browser;
  browser.id = *text::Uuid::parse("11111111-1111-4111-8111-111111111111");
  browser.surface_type = workspace::SurfaceType::Browser;
  browser.label = "web";
  workspace::Surface term;
  term.id = *text::Uuid::parse("22222222-2222-4222-8222-222222222222");
  term.label = "sh";
  term.active = true;
  term.terminal = workspace::default_terminal_surface_state();
  term.terminal->status = workspace::TerminalLifecycleStatus::Running;
  term.terminal->cwd = "/work/project";
  term.terminal->restart_count = 2;

  Json rows = collect_terminal_restore_rows({browser, term});
  ASSERT_EQ(rows.size(), 2u);
  // Comparing the whole object also pins the set of keys. Reading one key with [] from a non-const
  // Json gives null for an absent key as well.
  EXPECT_EQ(rows[0], Json({{"active", false},
                           {"exit_code", nullptr},
                           {"id", "surface:11111111-1111-4111-8111-111111111111"},
                           {"label", "web"},
                           {"restart_count", nullptr},
                           {"restored_after_restart", nullptr},
                           {"surface_type", "browser"},
                           {"terminal_cwd", nullptr},
                           {"terminal_error", nullptr},
                           {"terminal_profile_id", nullptr},
                           {"terminal_status", nullptr},
                           {"terminal_title", nullptr}}));
  EXPECT_EQ(rows[1]["surface_type"], "terminal");
  EXPECT_EQ(rows[1]["terminal_status"], "running");
  EXPECT_EQ(rows[1]["exit_code"], nullptr);
  EXPECT_EQ(rows[1]["restart_count"], 2);
  EXPECT_EQ(rows[1]["terminal_cwd"], "/work/project");  // no reported folder: the configured one
  term.terminal->reported_cwd = "/work/project/sub";
  EXPECT_EQ(collect_terminal_restore_rows({term})[0]["terminal_cwd"], "/work/project/sub");
}

TEST(WiringRows, MeshTaskPreviewsCountCharacters) {
  MeshTaskView task;
  task.id = "t1";
  task.payload = std::string(119, 'x') + "\u00e9\u00e9";  // 121 characters
  Json row = mesh_task_row(task);
  EXPECT_EQ(row["payload_preview"], std::string(119, 'x') + "\u00e9");
  EXPECT_EQ(row["result_preview"], nullptr);
  EXPECT_EQ(row["last_block_reason"], nullptr);
  task.result = "done";
  EXPECT_EQ(mesh_task_row(task)["result_preview"], "done");
}

TEST(WiringRows, ChatMessagesLeaveOutSystem) {
  Json rows = chat_message_rows({{"system", "be brief"}, {"user", "hi"}, {"assistant", {}}});
  EXPECT_EQ(rows, Json::parse(R"([{"content":"hi","role":"user"},
                                  {"content":"","role":"assistant"}])"));
}

TEST(WiringRows, NotificationAndSessionRows) {
  notifications::NotificationRow n;
  n.id = "n";
  n.title = "t";
  n.body = "the body";
  n.urgency = "low";
  n.created_at = "c";
  Json row = collect_notification_rows({n})[0];
  EXPECT_EQ(row["message"], "the body");
  EXPECT_EQ(row["body"], "the body");
  EXPECT_EQ(row["target"], nullptr);
  EXPECT_EQ(row["expires_at"], nullptr);
  EXPECT_EQ(row["read"], false);
  EXPECT_EQ(row["source"], "app");

  core::SessionRow s;
  s.id = *text::Uuid::parse("33333333-3333-4333-8333-333333333333");
  // Unlike the notebook tags, the snapshot stays a string in the row and is not parsed into an
  // object.
  s.snapshot_json = R"({"a":1})";
  s.created_at = "c";
  EXPECT_EQ(session_json(s), Json({{"created_at", "c"},
                                   {"id", "33333333-3333-4333-8333-333333333333"},
                                   {"snapshot_json", R"({"a":1})"},
                                   {"workspace_id", nullptr}}));
}

}  // namespace
}  // namespace zelk::wiring
