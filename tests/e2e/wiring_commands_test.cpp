// The wiring stop through the built program: pane layout and its report, notifications,
// notebooks, stored sessions, mission checks, the autonomy pipeline (from the front end and
// from an agent's supervisor tools), supervisor and voice status, and the listening ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/tool_turn_fixture.h"
#include "support/command_run.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/host_restarts.h"
#include "support/sse_script.h"
#include "support/temp_folder.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Most tests start a host with start(), drive it through ok() and error(), which return a
// command's result or its error text, and call restart() where stored state has to outlive the
// process. Layout checks read the report twice over, as a nested split tree and as a flat list of
// panes, and pane_row() and surface_of() look things up in the flat one. The port test opens a
// socket of its own for the host to find. The last test uses the tool-turn fixture instead,
// because there a scripted model starts the pipeline.
class WiringE2E : public HostRestartTest {
 protected:
  HostOptions options() const override {
    HostOptions o = host_options();
    o.env = {{"OPENAI_API_KEY", "sk-wiring"}};
    return o;
  }
  Json layout(const std::string& ws) { return ok("workspace_get_layout", {{"workspace", ws}}); }
};

// The pane row with this handle, from the flat list of the layout report.
Json pane_row(const Json& layout, const std::string& pane) {
  for (const auto& row : layout["panes"]) {
    if (row["id"] == pane) return row;
  }
  // The function returns a value, so ASSERT cannot be used; the failure is recorded and the caller
  // goes on with null.
  ADD_FAILURE() << "no pane " << pane << " in " << layout.dump();
  return Json();
}

// Takes the pane's first surface, so the pane must be a leaf that has one.
std::string surface_of(const Json& layout, const std::string& pane) {
  return pane_row(layout, pane)["surfaces"][0]["id"];
}

TEST_F(WiringE2E, PaneLayoutCommandsShowInTheReportAndSurviveARestart) {
  start();
  const std::string ws = ok("workspace_create", {{"name", "grid"}})["handle"];
  Json one = layout(ws);
  // A new workspace has a single pane, which is both the root of the tree and the first row of the
  // flat list.
  ASSERT_EQ(one["split_tree"].size(), 1u);
  const std::string root = one["split_tree"][0]["id"];
  EXPECT_EQ(one["split_tree"][0]["children"], Json::array());
  EXPECT_EQ(one["panes"][0]["id"], root);
  EXPECT_EQ(one["name"], "grid");
  EXPECT_EQ(one["id"], ws);

  // The pane that is split keeps its id and becomes the container; pane_a and pane_b are its
  // leaves. That is why root still works as a handle in the resize calls below.
  const Json split = ok("pane_split", {{"workspace", ws}, {"pane", root}, {"direction", "h"}});
  const std::string a = split["pane_a"];
  const std::string b = split["pane_b"];
  Json two = layout(ws);
  // The tree writes the direction with a capital letter and the flat list in lower case, so both
  // spellings are checked.
  EXPECT_EQ(two["split_tree"][0]["split_direction"], "Horizontal");
  EXPECT_EQ(two["split_tree"][0]["children"].size(), 2u);
  EXPECT_EQ(two["split_tree"][0]["children"][0]["surface_count"], 1);
  ASSERT_EQ(two["panes"].size(), 3u);  // the container first, then its leaves
  EXPECT_EQ(two["panes"][0]["split_direction"], "horizontal");
  EXPECT_EQ(two["panes"][1]["id"], a);
  const Json surface = pane_row(two, a)["surfaces"][0];
  EXPECT_EQ(surface["surface_type"], "terminal");
  EXPECT_TRUE(surface["terminal_status"].is_string());
  EXPECT_EQ(pane_row(two, a)["active_surface"], surface["id"]);
  const std::string sa = surface_of(two, a);
  const std::string sb = surface_of(two, b);

  // A swap exchanges the surfaces and leaves the pane ids in place. The second pane is passed as
  // paneB, a spelling accepted for pane_b.
  EXPECT_EQ(ok("pane_swap", {{"workspace", ws}, {"pane_a", a}, {"paneB", b}}), Json());
  Json swapped = layout(ws);
  EXPECT_EQ(surface_of(swapped, a), sb);
  EXPECT_EQ(surface_of(swapped, b), sa);

  // A workspace that is not a text is passed over and the handle is used in its place.
  EXPECT_EQ(ok("pane_focus", {{"workspace", 7}, {"handle", ws}, {"pane", b}}), Json());
  EXPECT_EQ(layout(ws)["active_pane"], b);
  // a lies to the left of b. The direction is read without regard to case, and the answer is the
  // pane that now has the focus.
  EXPECT_EQ(ok("pane_focus_direction", {{"workspace", ws}, {"direction", "LEFT"}}), a);
  EXPECT_EQ(layout(ws)["active_pane"], a);
  EXPECT_EQ(error("pane_focus_direction", {{"workspace", ws}, {"direction", "north"}}),
            "unsupported focus direction: north");

  // The command toggles: the first call maximizes and answers true, the second restores and
  // answers false.
  EXPECT_EQ(ok("pane_maximize", {{"workspace", ws}, {"pane", a}}), true);
  EXPECT_EQ(pane_row(layout(ws), a)["maximized"], true);
  EXPECT_EQ(ok("pane_maximize", {{"workspace", ws}, {"pane", a}}), false);

  EXPECT_EQ(ok("pane_resize_absolute", {{"workspace", ws}, {"pane", root}, {"ratio", 0.3}}),
            Json());
  EXPECT_EQ(layout(ws)["split_tree"][0]["split_ratio"], 0.3);
  EXPECT_EQ(ok("pane_balance", {{"workspace", ws}}), Json());
  EXPECT_EQ(layout(ws)["split_tree"][0]["split_ratio"], 0.5);
  // No amount is given, so the default step is added to the balanced ratio: 0.5 + 0.05 = 0.55. The
  // sum is compared with a tolerance because it is floating point.
  EXPECT_EQ(ok("pane_resize", {{"workspace", ws}, {"pane", root}}), Json());  // by 0.05
  const double resized = layout(ws)["split_tree"][0]["split_ratio"];
  EXPECT_NEAR(resized, 0.55, 1e-9);

  // b is a leaf, and only a container can take a moved pane.
  EXPECT_EQ(error("pane_move", {{"workspace", ws}, {"pane", a}, {"target", b}}),
            "Layout error: Move target must be a split container");
  // Arguments are checked in order, workspace before pane, so an empty call names the workspace.
  EXPECT_EQ(error("pane_focus"), "workspace required");
  EXPECT_EQ(error("pane_focus", {{"workspace", ws}}), "pane required");
  EXPECT_EQ(error("pane_resize_absolute", {{"workspace", ws}, {"pane", root}}), "ratio required");
  EXPECT_EQ(error("pane_swap", {{"workspace", ws}, {"pane_a", a}}), "pane_b required");
  EXPECT_EQ(error("workspace_get_layout", {{"workspace", 1}}), "workspace required");
  // A well-formed handle of an unknown workspace and a malformed handle get different errors; the
  // first is reported without its prefix.
  EXPECT_EQ(
      error("workspace_get_layout", {{"handle", "workspace:00000000-0000-4000-8000-0000000000aa"}}),
      "Workspace not found: 00000000-0000-4000-8000-0000000000aa");
  EXPECT_EQ(error("workspace_get_layout", {{"handle", "pane:x"}}),
            "invalid workspace handle, expected workspace:<uuid>");

  // Terminal read-back still answers from the wiring stop.
  const Json read = ok("terminal_read", {{"surface", sa}, {"limit", 0}});
  EXPECT_EQ(read["surface"], sa);
  EXPECT_EQ(read["data"], "");
  EXPECT_EQ(error("surface_read"), "surface required");

  // The swap, the focus and the ratio were changed after the split, so finding them again shows
  // that later edits are stored and not just the creation.
  restart();
  Json kept = layout(ws);
  EXPECT_EQ(surface_of(kept, a), sb);
  EXPECT_EQ(surface_of(kept, b), sa);
  EXPECT_EQ(kept["active_pane"], a);
  EXPECT_NEAR(kept["split_tree"][0]["split_ratio"].get<double>(), 0.55, 1e-9);

  ok("pane_split", {{"workspace", ws}, {"pane", b}, {"direction", "v"}});
  Json nested = layout(ws);
  EXPECT_EQ(nested["split_tree"][0]["children"][1]["split_direction"], "Vertical");
  EXPECT_EQ(pane_row(nested, b)["split_direction"], "vertical");
  // Splitting b turns it into a container with two new leaves: root, a, b and the two make five
  // rows.
  EXPECT_EQ(nested["panes"].size(), 5u);
}

TEST_F(WiringE2E, NotificationsAreStoredListedAndEmitted) {
  start();
  // Called without arguments, so the fields below show the defaults.
  const Json toast = ok("notification_toast");
  EXPECT_EQ(toast["title"], "zelk");
  EXPECT_EQ(toast["message"], "");
  EXPECT_EQ(toast["urgency"], "normal");
  EXPECT_EQ(toast["target"], nullptr);
  auto event = host().wait_event("notification", 5s);
  ASSERT_TRUE(event);
  // The event carries the same object the command returned, id included.
  EXPECT_EQ((*event)["payload"], toast);

  const Json sent =
      ok("notification_send",
         {{"title", "Tests"}, {"body", "green"}, {"urgency", "low"}, {"target", "pane:p"}});
  Json listed = ok("notification_list");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], sent["id"]);  // newest first
  // The text sent as body is listed under both names, message and body.
  EXPECT_EQ(listed[0]["message"], "green");
  EXPECT_EQ(listed[0]["body"], "green");
  EXPECT_EQ(listed[0]["read"], false);
  EXPECT_EQ(listed[1]["id"], toast["id"]);

  EXPECT_EQ(ok("notification_mark_read", {{"id", toast["id"]}}), true);
  // Two are stored and one is marked read, so a single row is left.
  Json unread = ok("notification_list", {{"unread_only", true}});
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0]["id"], sent["id"]);
  // An unknown id is not an error, just false; leaving the id out is an error.
  EXPECT_EQ(ok("notification_dismiss", {{"id", "no-such-id"}}), false);
  EXPECT_EQ(ok("notification_dismiss", {{"notification_id", sent["id"]}}), true);
  EXPECT_EQ(error("notification_mark_read"), "notification id required");
  ok("notification_toast", {{"title", "again"}});
  // The dismissed one is gone, so the count is the first toast, though already read, plus the one
  // just added.
  EXPECT_EQ(ok("notification_clear_all"), 2);
  EXPECT_EQ(ok("notification_list"), Json::array());

  // The target is trimmed and split at the bar. The workspace part decides the kind even though a
  // pane is named too, and parts that are absent come back as null.
  EXPECT_EQ(ok("notification_resolve_target", {{"target", " workspace:w1 | pane:p2 "}}),
            Json({{"kind", "workspace"},
                  {"pane", "p2"},
                  {"path", nullptr},
                  {"raw", "workspace:w1 | pane:p2"},
                  {"surface", nullptr},
                  {"task", nullptr},
                  {"workspace", "w1"}}));
  EXPECT_EQ(ok("notification_resolve_target", {{"target", "/tmp/a.log"}})["kind"], "file");
  EXPECT_EQ(ok("notification_resolve_target")["kind"], "unknown");
}

TEST_F(WiringE2E, NotebooksAndStoredSessionsSurviveARestart) {
  start();
  // An empty object is enough: title, body and tags get defaults.
  const Json untitled = ok("notebook_upsert", Json::object());
  EXPECT_EQ(untitled["title"], "Untitled");
  EXPECT_EQ(untitled["body"], "");
  EXPECT_EQ(untitled["tags"], Json::array());
  // The fields may also be nested under "input", as here.
  const Json plan = ok("notebook_upsert", {{"input",
                                            {{"title", "Release plan"},
                                             {"body", "Ship *v2*"},
                                             {"tags", {"release"}},
                                             {"workspace_id", "w1"}}}});
  EXPECT_EQ(plan["workspace_id"], "w1");
  const Json templates = ok("notebook_templates");
  ASSERT_EQ(templates.size(), 4u);
  EXPECT_EQ(templates[0], Json({{"body", "# Title\n\n"}, {"id", "blank"}, {"name", "Blank note"}}));
  EXPECT_EQ(templates[3]["id"], "bug");

  // The search ignores case. Without a query it returns both notes.
  Json found = ok("notebook_search", {{"q", "RELEASE"}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], plan["id"]);
  EXPECT_EQ(ok("notebook_search").size(), 2u);
  // Exporting one note gives its bare body, without a heading.
  EXPECT_EQ(ok("notebook_export_markdown", {{"id", plan["id"]}}),
            Json({{"markdown", "Ship *v2*"}}));
  // Without an id all notes are joined, the newer first, with a rule between them. Each is its
  // title as a heading, a blank line, the body and a line end, so the empty body of "Untitled"
  // leaves three line ends.
  EXPECT_EQ(ok("notebook_export_markdown"),
            Json({{"markdown", "# Release plan\n\nShip *v2*\n\n---\n\n# Untitled\n\n\n"}}));

  const Json first = ok("persistence_save_session", Json::object());
  EXPECT_EQ(first["snapshot_json"], "{}");
  EXPECT_EQ(first["workspace_id"], nullptr);
  // The snapshot is passed as an object and kept as text. The far-off created_at puts this session
  // first in the list whatever the clock says.
  const Json second = ok(
      "persistence_save_session",
      {{"session", {{"snapshot_json", {{"panes", 2}}}, {"created_at", "9999-01-01T00:00:00Z"}}}});
  EXPECT_EQ(second["snapshot_json"], "{\"panes\":2}");

  // Both lists are read by a new process, so they come from the store.
  restart();
  EXPECT_EQ(ok("notebook_list").size(), 2u);
  Json sessions = ok("persistence_list_sessions");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0], second);  // newest created_at first, the snapshot still a text
  EXPECT_EQ(sessions[1], first);

  EXPECT_EQ(ok("notebook_delete", {{"id", plan["id"]}}), true);
  // Deleting the same note again answers false and is no error.
  EXPECT_EQ(ok("notebook_delete", {{"id", plan["id"]}}), false);
  EXPECT_EQ(ok("persistence_delete_session", {{"id", second["id"]}}), true);
  EXPECT_EQ(ok("persistence_list_sessions"), Json::array({first}));
  EXPECT_EQ(error("persistence_delete_session"), "id required");
}

TEST_F(WiringE2E, WithoutAStoreTheStoredCommandsSaySo) {
  // A file where the data folder belongs: the host runs without a database.
  fs::create_directories(host_data_dir().parent_path());
  // The parent folder has to exist first, or this file could not be created and the host would
  // make its data folder as usual.
  std::ofstream(host_data_dir()) << "not a folder";
  start();
  for (const char* cmd :
       {"notebook_list", "notebook_upsert", "notebook_templates", "persistence_save_session"}) {
    // The loop needs no arguments: the missing store is reported before anything else is asked
    // for.
    EXPECT_EQ(error(cmd), "store not available") << cmd;
  }
  // These commands do without the store and answer with empty results, so a caller cannot tell
  // from them that it is missing.
  EXPECT_EQ(ok("notification_list"), Json::array());
  EXPECT_EQ(ok("notification_clear_all"), 0);
  EXPECT_EQ(ok("persistence_list_sessions"), Json::array());
  // Emitting a notification does not depend on the store either.
  const Json toast = ok("notification_toast", {{"title", "no store"}});
  auto event = host().wait_event("notification", 5s);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"], toast);
}

TEST_F(WiringE2E, MissionChecksObserveTheMachine) {
  start();
  TempFolder dir;
  const std::string root = dir.path().string();
  // With nothing to check the mission stays incomplete; an empty list does not count as all checks
  // passed.
  Json none = ok("mission_verify");
  EXPECT_EQ(none["complete"], false);
  EXPECT_EQ(none["note"],
            "No predicates \u2014 incomplete (never auto-complete without observable checks)");

  // One of the two paths is missing, so the goal is met only because require_all is false and the
  // folder itself exists.
  const Json either = {{"require_all", false},
                       {"predicates",
                        {{{"kind", "path_exists"}, {"path", root + "/missing"}},
                         {{"kind", "path_exists"}, {"path", root}}}}};
  EXPECT_EQ(ok("mission_verify", either)["complete"], true);

  // Needs git on the machine. A fresh repository with no files counts as clean.
  ASSERT_EQ(run_command({"git", "init", "-q", root}, dir.path()).exit_code, 0);
  const Json clean = {{"predicates", {{{"kind", "git_clean"}, {"root", root}}}}};
  // The goal can be wrapped in "goal", as here, or passed flat, as in the second check.
  Json result = ok("mission_verify", {{"goal", clean}});
  EXPECT_EQ(result["complete"], true);
  EXPECT_EQ(result["results"][0]["detail"], "git clean under " + root);
  // One untracked file is enough to make the tree dirty, and it is the single line in the detail.
  std::ofstream(dir.path() / "new.txt") << "x";
  result = ok("mission_verify", clean);
  EXPECT_EQ(result["complete"], false);
  EXPECT_EQ(result["results"][0]["detail"], "git dirty under " + root + ": 1 lines");
}

TEST_F(WiringE2E, AutonomySupervisorAndVoice) {
  start();
  Json idle = ok("autonomy_status");
  EXPECT_EQ(idle["status"], "idle");
  EXPECT_EQ(idle["steps"], Json::array());
  EXPECT_EQ(ok("supervisor_status")["pipeline_running"], false);

  // A goal that is not a text is treated as an empty one.
  EXPECT_EQ(error("autonomy_start", {{"goal", 42}}), "goal cannot be empty");
  EXPECT_EQ(ok("autonomy_start", {{"goal", "  fix the flaky test  "}})["goal"],
            "fix the flaky test");
  // Each observation finishes one of three steps. The index counts from zero, so after the first
  // it is 1, and the third completes the pipeline. An observation without text moves it on as
  // well.
  EXPECT_EQ(ok("autonomy_observe", {{"observation", "read logs"}})["current_step"], 1);
  ok("autonomy_observe");
  Json done = ok("autonomy_observe", {{"observation", "proposed"}});
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["steps_completed"], 3);
  // A finished pipeline takes no more observations, but a new start is accepted below.
  EXPECT_EQ(error("autonomy_observe"), "pipeline not running");

  ok("autonomy_start", {{"goal", "again"}});
  ok("autonomy_observe");
  Json stopped = ok("autonomy_stop");
  EXPECT_EQ(stopped["status"], "stopped");
  // One step was done, so step 1 was the current one; stopping sets it back to pending.
  EXPECT_EQ(stopped["steps"][1]["status"], "pending");
  ok("autonomy_start", {{"goal", "third"}});
  Json cancelled = ok("autonomy_cancel");
  EXPECT_EQ(cancelled["cancelled"], true);
  EXPECT_EQ(cancelled["last_error"], "cancelled by user");
  // Unlike a stop, a cancel leaves the current step as it was, still "running", and records the
  // reason in last_error.
  EXPECT_EQ(cancelled["steps"][0]["status"], "running");

  Json status = ok("supervisor_status");
  EXPECT_EQ(status["agent_chat_keys_detected"], true);  // OPENAI_API_KEY is set
  EXPECT_EQ(status["llm_configured"], true);
  EXPECT_EQ(status["mode"], "agent_chat_bridge");
  // No workspace exists yet. Once one with a project path is created below, this turns true.
  EXPECT_EQ(status["context_ready"], false);
  EXPECT_EQ(status["limits"].size(), 3u);
  Json agents = ok("supervisor_list_agents");
  ASSERT_EQ(agents.size(), 3u);
  EXPECT_EQ(agents[0]["id"], "planner");
  EXPECT_EQ(agents[1]["id"], "builder");
  EXPECT_EQ(agents[2]["id"], "reviewer");

  TempFolder project;
  ok("workspace_create", {{"name", "Docs"}, {"projectPath", project.path().string()}});
  EXPECT_EQ(ok("supervisor_status")["context_ready"], true);
  Json context =
      ok("supervisor_analyze_context", {{"input", "h\u00e9llo"}, {"remoteSummary", "ssh up"}});
  // Characters are counted, not bytes: the accented letter takes two bytes in UTF-8, which would
  // make six.
  EXPECT_EQ(context["input_len"], 5);
  // The parts are joined by a middle dot in a fixed order, and the remote part is the text passed
  // as remoteSummary.
  EXPECT_EQ(context["summary"], "Workspace: Docs \u00b7 Project: " + project.path().string() +
                                    " \u00b7 User text: 5 chars \u2014 h\u00e9llo \u00b7 Remote: "
                                    "ssh up \u00b7 Host preview: shallow context only (no deep "
                                    "file index). Prefer Agent Chat for full workspace "
                                    "reasoning.");

  Json configured = ok("voice_configure_model",
                       {{"config", {{"model_path", "/models/w.bin"}, {"language", "de"}}}});
  EXPECT_EQ(configured["model_path"], "/models/w.bin");
  EXPECT_EQ(configured["language"], "de");
  // The configuration came back in the answer above, but the status does not take it over: the
  // language is null again.
  Json voice = ok("voice_status");
  EXPECT_EQ(voice["model_path"], "");
  EXPECT_EQ(voice["language"], nullptr);
  EXPECT_EQ(voice["engine"], "web-speech-ready");
  EXPECT_EQ(ok("voice_stop_listening"), "");
  EXPECT_EQ(ok("voice_dispatch_transcript", {{"text", "hi"}})["destination"], "chat");
}

// A socket listening on 127.0.0.1, closed at the end of the test.
class LoopbackListener {
 public:
  // The port is left at zero in the zeroed address, so the system picks a free one at bind and
  // getsockname() reads it back. The steps depend on each other, and the first that fails ends the
  // chain.
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
    // The port is kept in network byte order inside the address and is turned into the host's
    // order here.
    port_ = ntohs(addr.sin_port);
  }
  // The port stays listed while the object lives, so a test must keep it in scope until its last
  // query.
  ~LoopbackListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(WiringE2E, ListeningPortsIncludeTheTestsOwnSocket) {
  start();
  LoopbackListener listener;
  const std::string local = "127.0.0.1:" + std::to_string(listener.port());
  // Other programs on this machine may listen on ports whose text holds ours: look for our row.
  auto row_of = [&](const Json& answer) {
    // Run for both commands, so the source and the agreement of count with the rows are checked
    // each time.
    EXPECT_EQ(answer["source"], "netstat");
    EXPECT_EQ(answer["count"], answer["ports"].size());
    // The filter matches parts of a text: a filter ending in port 4000 would also let 40001
    // through.
    for (const auto& row : answer["ports"]) {
      if (row["local"] == local) return row;
    }
    ADD_FAILURE() << local << " not in " << answer.dump();
    return Json();
  };
  const Json row = row_of(ok("system_listen_ports", {{"filter", local}}));
  // The socket belongs to the test, so the pid is the test's own and not the host's. The pid is a
  // text while the port is a number.
  EXPECT_EQ(row, Json({{"local", local},
                       {"pid", std::to_string(::getpid())},
                       {"port", listener.port()},
                       {"proto", "tcp"},
                       {"state", "LISTENING"}}));
  // The second command takes its filter as q and must give the identical row.
  EXPECT_EQ(row_of(ok("browser_local_ports", {{"q", local}})), row);

  // A limit of zero is raised to one row.
  EXPECT_EQ(ok("system_listen_ports", {{"limit", 0}})["count"], 1);
  // The pid is matched as text too and may bring in other rows, so the test looks for its own
  // among them.
  const Json by_pid =
      ok("system_listen_ports", {{"filter", std::to_string(::getpid())}, {"limit", 80}});
  bool listed = false;
  for (const auto& entry : by_pid["ports"]) listed = listed || entry["local"] == local;
  EXPECT_TRUE(listed) << by_pid.dump();
}

using SupervisorToolsE2E = ToolTurnE2E;

// The tool result the model was sent back for `call_id` in its `n`th request.
std::string tool_result(FakeProvider& provider, std::size_t n, const std::string& call_id) {
  // n counts from zero over all requests since the provider started, not within one turn.
  const Json doc = Json::parse(provider.requests().at(n).body);
  for (const auto& m : doc["messages"]) {
    // Matched by call id, since a later request of the same conversation can hold results of
    // earlier calls as well.
    if (m.value("role", "") == "tool" && m["tool_call_id"] == call_id) return m["content"];
  }
  ADD_FAILURE() << "no result for " << call_id;
  return "";
}

TEST_F(SupervisorToolsE2E, SupervisorToolsStartTheAutonomyPipeline) {
  provider_.push(calls_reply({{"call-run", "zelk_supervisor_run", Json{{"goal", "ship v2"}}}}));
  provider_.push(text_reply("started"));
  // In this mode the tool runs without waiting for approval, so one send() covers both model
  // requests and returns the final reply.
  EXPECT_EQ(send("start it", "execute")["reply"], "started");
  // Request 0 made the model ask for the tool; request 1 carried the result back.
  const Json run = Json::parse(tool_result(provider_, 1, "call-run"));
  EXPECT_EQ(run["goal"], "ship v2");
  EXPECT_EQ(run["status"], "running");
  // The front end's command shows the pipeline the agent's tool started, so both work on the same
  // one.
  EXPECT_EQ(expect_ok(*host_, "autonomy_status")["goal"], "ship v2");

  // No goal is passed, so the tool supplies the fixed one checked below.
  provider_.push(calls_reply({{"call-cc", "zelk_command_center_run", Json::object()}}));
  provider_.push(text_reply("coordinating"));
  EXPECT_EQ(send("coordinate", "execute")["reply"], "coordinating");
  // The second turn adds requests 2 and 3, and its result is in the latter.
  const Json center = Json::parse(tool_result(provider_, 3, "call-cc"));
  EXPECT_EQ(center["mode"], "command_center_local");
  EXPECT_EQ(center["autonomy"]["goal"], "Command center: coordinate local agents");
  // The "ship v2" run was never finished or stopped, so a new start replaces a pipeline that is
  // still running.
  EXPECT_EQ(expect_ok(*host_, "autonomy_status")["goal"],
            "Command center: coordinate local agents");
}

}  // namespace
}  // namespace zelk::testing
