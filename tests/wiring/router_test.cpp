// The wiring stop in process: which names it claims, argument errors in order, and the
// store-backed commands with and without a store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/core_fixture.h"
#include "core/workspace_ops.h"
#include "support/captured_lines.h"
#include "wiring/commands.h"

namespace zelk::wiring {
namespace {

using Json = nlohmann::json;

// Runs the router directly on a service wired from the core fixture. No store is present until a
// test calls attach_store, so each test chooses which of the two situations it covers.
class WiringRouterTest : public core::testing::CoreTest {
 protected:
  WiringRouterTest() {
    wiring_.core = service_;
    wiring_.events = events_;
    // The service keeps a plain pointer, so the pipeline must live as long as the service does.
    // Both are members of the fixture and are torn down together.
    wiring_.autonomy = &pipeline_;
  }
  // There are two layers to the result: an empty optional means the name is not claimed, and a
  // filled one holds either a value or an error.
  std::optional<protocol::Answer> route(std::string_view cmd, const Json& args = Json::object()) {
    return route_wiring_command(wiring_, cmd, args);
  }
  // The outer layer is tested before the inner one, since reading an empty optional is undefined.
  // A failure is recorded and null is returned, so the calling test goes on to its next check.
  Json ok(std::string_view cmd, const Json& args = Json::object()) {
    auto answer = route(cmd, args);
    if (!answer || !*answer) {
      ADD_FAILURE() << cmd << " " << args.dump() << " -> "
                    << (answer ? answer->error().text : "unclaimed");
      return Json();
    }
    return **answer;
  }
  // The mirror of ok: an unclaimed name and a successful answer both count as failures here.
  std::string error(std::string_view cmd, const Json& args = Json::object()) {
    auto answer = route(cmd, args);
    if (!answer || *answer) {
      ADD_FAILURE() << cmd << " " << args.dump() << " answered "
                    << (answer ? (*answer)->dump() : "unclaimed");
      return "";
    }
    return answer->error().text;
  }

  std::shared_ptr<zelk::testing::CapturedLines> events_ =
      std::make_shared<zelk::testing::CapturedLines>();
  AutonomyPipeline pipeline_;
  WiringService wiring_;
};

TEST_F(WiringRouterTest, ClaimsOnlyItsOwnNames) {
  // Names must match exactly: a capital letter or a trailing space is enough to leave a command
  // unclaimed. The others are plain names that this router must let pass, even where they share a
  // prefix with its own, as pane_split does with pane_swap.
  for (const char* name :
       {"supervisor_query_llm", "supervisor_dispatch_agent", "Browser_navigate",
        "browser_navigate ", "browser_console", "Pane_swap", "pane_split", "workspace_list"}) {
    EXPECT_FALSE(route(name)) << name;
  }
  // An empty string is a real answer here, which differs from an unclaimed name.
  EXPECT_EQ(ok("voice_stop_listening"), "");
  EXPECT_EQ(ok("window_set_always_on_top"), true);
  EXPECT_EQ(ok("voice_push_pcm16"), Json({{"ignored", true}, {"ok", true}}));
  EXPECT_EQ(ok("voice_unregister_hotkey"),
            Json({{"hotkey_active", false},
                  {"message", "Global hotkey not wired; use the Voice indicator"},
                  {"ok", true}}));
  EXPECT_EQ(ok("voice_start_listening")["engine"], "web-speech");
}

TEST_F(WiringRouterTest, PaneArgumentsAreReadInOrder) {
  // This handle is malformed on purpose. Where a later argument is absent or unusable, that
  // argument's error is expected and not one about the handle, which shows that the arguments are
  // read before the handle is parsed.
  const std::string bad = "workspace:nope";
  // Each row fixes which error wins when several would apply. With only a pane, pane_resize asks
  // for the workspace, so that is read first. A value of the wrong type counts as absent, as with
  // the ratio "0.3" given as text. The direction "north" is refused before the bad handle is
  // noticed. "handle" works in place of "workspace", and "a" in place of "pane_a".
  const struct {
    const char* cmd;
    Json args;
    std::string error;
  } cases[] = {
      {"pane_swap", Json::object(), "workspace required"},
      {"pane_swap", {{"workspace", 1}}, "workspace required"},
      {"pane_swap", {{"workspace", bad}}, "pane_a required"},
      {"pane_swap", {{"workspace", bad}, {"a", "x"}}, "pane_b required"},
      {"pane_move", {{"handle", bad}}, "pane required"},
      {"pane_move", {{"handle", bad}, {"pane", "p"}}, "target_parent required"},
      {"pane_focus", {{"workspace", bad}}, "pane required"},
      {"pane_resize", {{"pane", "p"}}, "workspace required"},
      {"pane_resize_absolute", {{"workspace", bad}, {"ratio", 0.3}}, "pane required"},
      {"pane_resize_absolute",
       {{"workspace", bad}, {"pane", "p"}, {"ratio", "0.3"}},
       "ratio required"},
      {"pane_maximize", {{"workspace", bad}}, "pane required"},
      {"pane_focus_direction", {{"workspace", bad}}, "direction required"},
      {"pane_focus_direction",
       {{"workspace", bad}, {"direction", "north"}},
       "unsupported focus direction: north"},
      {"pane_balance", Json::object(), "workspace required"},
      {"pane_balance",
       {{"workspace", "pane:x"}},
       "invalid workspace handle, expected workspace:<uuid>"},
      {"terminal_read", Json::object(), "surface required"},
      {"surface_read", {{"surface", "bad"}}, "invalid surface handle, expected surface:<uuid>"},
      {"workspace_get_layout", {{"workspace", 2}}, "workspace required"},
      {"workspace_get_layout",
       {{"handle", "workspace:00000000-0000-4000-8000-000000000000"}},
       "Workspace not found: 00000000-0000-4000-8000-000000000000"},
      {"notification_dismiss", Json::object(), "notification id required"},
      {"persistence_delete_session", {{"id", 5}}, "id required"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.cmd, c.args), c.error) << c.cmd << c.args.dump();
}

TEST_F(WiringRouterTest, WithoutAStore) {
  // Listing and clearing treat a missing store as an empty one, while the commands in the loop
  // below report an error.
  EXPECT_EQ(ok("notification_list"), Json::array());
  EXPECT_EQ(ok("notification_clear_all"), 0);
  EXPECT_EQ(ok("persistence_list_sessions"), Json::array());
  for (const char* cmd : {"notebook_list", "notebook_search", "notebook_upsert", "notebook_delete",
                          "notebook_templates", "notebook_export_markdown",
                          "persistence_save_session", "notification_mark_read"}) {
    // An id is passed so that a missing id cannot be the reason for the failure.
    EXPECT_EQ(error(cmd, {{"id", "x"}}), "store not available") << cmd;
  }
  // The toast still answers and goes out as an event.
  Json toast = ok("notification_toast");
  EXPECT_EQ(toast["title"], "zelk");
  // Stops the test if the event count is wrong, because the next line reads the first entry. The
  // payload must be the very object that the caller got.
  ASSERT_EQ(events_->lines().size(), 1u);
  EXPECT_EQ(Json::parse(events_->lines()[0]),
            Json({{"event", "notification"}, {"payload", toast}}));
}

TEST_F(WiringRouterTest, NotificationsInTheStore) {
  attach_store();
  // The body serves as the message when no message is given. In the toast below both are given,
  // and the message wins.
  Json first =
      ok("notification_send", {{"title", "Build"}, {"body", "green"}, {"target", "pane:p"}});
  EXPECT_EQ(first["message"], "green");
  EXPECT_EQ(first["target"], "pane:p");
  Json second = ok("notification_toast", {{"message", "m"}, {"body", "b"}, {"urgency", "high"}});
  EXPECT_EQ(second["message"], "m");

  Json listed = ok("notification_list");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], second["id"]);  // newest first
  EXPECT_EQ(listed[1]["source"], "app");
  EXPECT_EQ(ok("notification_mark_read", {{"notificationId", first["id"]}}), true);
  // One of the two was just marked read, so one is left.
  EXPECT_EQ(ok("notification_list", {{"unread_only", true}}).size(), 1u);
  // The text "yes" is no boolean, but the key is present, so the router does not go on to
  // unreadOnly and both rows come back. The next call shows that the camel-case key works when it
  // stands alone.
  EXPECT_EQ(ok("notification_list", {{"unread_only", "yes"}, {"unreadOnly", true}}).size(), 2u);
  EXPECT_EQ(ok("notification_list", {{"unreadOnly", true}}).size(), 1u);
  EXPECT_EQ(ok("notification_list", {{"limit", 1}}).size(), 1u);
  // An unknown id is answered with false and is not an error.
  EXPECT_EQ(ok("notification_dismiss", {{"id", "unknown"}}), false);
  EXPECT_EQ(ok("notification_dismiss", {{"id", second["id"]}}), true);
  ok("notification_toast");
  // The count is of rows removed, read or not: the first notification, already read, and the toast
  // just added. The second one was dismissed earlier.
  EXPECT_EQ(ok("notification_clear_all"), 2);
  EXPECT_EQ(ok("notification_list"), Json::array());
}

TEST_F(WiringRouterTest, NotebooksAndSessionsInTheStore) {
  attach_store();
  Json note =
      ok("notebook_upsert",
         {{"input",
           {{"title", "Plan"}, {"body", "50% done"}, {"tags", {{"k", 1}}}, {"template", "bug"}}}});
  EXPECT_EQ(note["tags"], Json({{"k", 1}}));
  EXPECT_EQ(note["template"], "bug");
  // Saving under an existing id keeps the creation time but replaces the rest. The template is not
  // sent this time and becomes null instead of staying "bug", so callers must send the whole note.
  // The fields may stand at the top level or inside "input", and tags may be any of the JSON kinds
  // tried here, an object or a string.
  Json again = ok("notebook_upsert", {{"id", note["id"]}, {"title", ""}, {"tags", "t"}});
  EXPECT_EQ(again["created_at"], note["created_at"]);
  EXPECT_EQ(again["title"], "");
  EXPECT_EQ(again["tags"], "t");
  EXPECT_EQ(again["template"], nullptr);
  // A negative limit must not hide the note or fail.
  EXPECT_EQ(ok("notebook_list", {{"limit", -1}}).size(), 1u);
  EXPECT_EQ(error("notebook_export_markdown", {{"id", "gone"}}), "note not found: gone");
  EXPECT_EQ(error("notebook_delete"), "id required");

  // An id that is no UUID is replaced by another one. The number 7 under workspace_id hides the
  // valid workspaceId, and the result is null. A snapshot given as an object is stored as its
  // compact JSON text.
  Json session =
      ok("persistence_save_session", {{"session",
                                       {{"id", "not-a-uuid"},
                                        {"workspace_id", 7},
                                        {"workspaceId", "11111111-1111-4111-8111-111111111111"},
                                        {"snapshotJson", {{"a", 1}}}}}});
  EXPECT_NE(session["id"], "not-a-uuid");
  EXPECT_EQ(session["workspace_id"], nullptr);
  EXPECT_EQ(session["snapshot_json"], "{\"a\":1}");
  // The id returned above is used again, and the list then holds exactly this one session, so the
  // save replaced the row and did not add a second.
  Json same = ok("persistence_save_session",
                 {{"id", session["id"]}, {"snapshot_json", "raw"}, {"created_at", "z"}});
  EXPECT_EQ(ok("persistence_list_sessions"), Json::array({same}));
}

TEST_F(WiringRouterTest, SupervisorAndVoice) {
  // Keys set on the machine running the test would change the answer, so they are cleared first.
  // The last one is set to blanks to show that a key of spaces does not count as configured.
  unsetenv("OPENAI_API_KEY");
  unsetenv("ANTHROPIC_API_KEY");
  unsetenv("DEEPSEEK_API_KEY");
  unsetenv("GROQ_API_KEY");
  unsetenv("SPACEXAI_API_KEY");
  setenv("XAI_API_KEY", "   ", 1);
  Json status = ok("supervisor_status");
  EXPECT_EQ(status["llm_configured"], false);
  EXPECT_EQ(status["pipeline_running"], false);
  EXPECT_EQ(status["context_ready"], false);
  EXPECT_EQ(status["message"],
            "Supervisor dock ready. Configure Agent Chat provider keys (env or Settings) to stream "
            "replies here.");
  setenv("XAI_API_KEY", "k", 1);
  // Supervisor status reads the same pipeline that this command starts, so pipeline_running turns
  // true without any supervisor call.
  ok("autonomy_start", {{"goal", "g"}});
  status = ok("supervisor_status");
  // Removed as soon as the status is taken, so the key does not leak into tests that run later in
  // this process.
  unsetenv("XAI_API_KEY");
  EXPECT_EQ(status["agent_chat_keys_detected"], true);
  EXPECT_EQ(status["pipeline_running"], true);
  EXPECT_EQ(status["agents_active"], 3);

  Json agents = ok("supervisor_list_agents");
  ASSERT_EQ(agents.size(), 3u);
  EXPECT_EQ(agents[2], Json({{"id", "reviewer"},
                             {"name", "Reviewer"},
                             {"role",
                              "review \u2014 use Agent Chat for LLM; this label is a "
                              "supervisor role tag"},
                             {"status", "ready"}}));

  // One character over the 160 that the summary shows, so the text is cut to 160 and gets an
  // ellipsis, while input_len still reports 161.
  const std::string long_input(161, 'x');
  // Here a value of the wrong type is passed over: terminal_summary is the number 3, so
  // terminalSummary is used, unlike unread_only and workspace_id above. The empty browser summary
  // adds no part to the text.
  Json context = ok("supervisor_analyze_context", {{"input", long_input},
                                                   {"terminal_summary", 3},
                                                   {"terminalSummary", "ls ok"},
                                                   {"browser_summary", ""}});
  EXPECT_EQ(context["input_len"], 161);
  EXPECT_EQ(context["summary"],
            "No active workspace \u00b7 User text: 161 chars \u2014 " + std::string(160, 'x') +
                "\u2026 \u00b7 Terminal: ls ok \u00b7 Host preview: shallow context only (no deep "
                "file index). Prefer Agent Chat for full workspace reasoning.");

  // The inner config is searched first. Its language is 5, which ends the search there and gives
  // null, so the outer "en" is not used.
  Json configured =
      ok("voice_configure_model",
         {{"config", {{"model_path", "/m.bin"}, {"language", 5}}}, {"language", "en"}});
  EXPECT_EQ(configured["model_path"], "/m.bin");
  EXPECT_EQ(configured["language"], nullptr);  // found in config, not a string
  // Configuring only echoes the settings back, and the status afterwards still has an empty model
  // path.
  EXPECT_EQ(ok("voice_status")["model_path"], "");
  EXPECT_EQ(ok("voice_dispatch_transcript"), Json({{"destination", "chat"},
                                                   {"message", "Transcript acknowledged"},
                                                   {"ok", true},
                                                   {"text", ""}}));
}

}  // namespace
}  // namespace zelk::wiring
