// Other agent command-line tools through the built program: their sessions under HOME, the
// peers on PATH (stand-in scripts), a peer typed into a real shell, dual-track runs with a
// stand-in agent, and the session tools in agent turns.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/fake_program.h"
#include "support/fake_provider.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/host_restarts.h"
#include "support/processes.h"
#include "support/sse_script.h"
#include "support/temp_folder.h"
#include "support/tool_results.h"
#include "support/wait.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

fs::path home() {
  return fs::path(std::getenv("HOME"));
}

fs::path write_dated(const std::string& relative, const std::string& text, std::int64_t secs) {
  const auto path = home() / relative;
  // The text is written before the date is set, because writing would move the modification time
  // to now. The seconds count from the Unix epoch and are converted, since the file clock may have
  // another one.
  write_file_bytes(path, text);
  fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                std::chrono::sys_seconds(std::chrono::seconds(secs))));
  return path;
}

class ExternalAgentsE2E : public HostRestartTest {
 protected:
  HostOptions options() const override {
    HostOptions o = host_options();
    // Only the stand-ins and the system's own programs: a real peer never counts.
    o.env = {{"PATH", fakes_.folder().string() + ":/usr/bin:/bin"}, {"OPENAI_API_KEY", "sk-e2e"}};
    return o;
  }

  // Sessions of three tools; the codex and claude ones ran in /work/app.
  void write_sessions() {
    // The three dates fall by 100 seconds from one session to the next, so a list with the newest
    // first must read cx-9, cl-1, t-1.
    codex_ =
        write_dated(".codex/sessions/2025/r.jsonl",
                    R"({"type":"session_meta","payload":{"session_id":"cx-9","cwd":"/work/app"}})"
                    "\n"
                    R"({"payload":{"message":"Port the parser"}})"
                    "\n",
                    1'700'000'300);
    // This file holds no folder and no id of its own: the id "cl-1" is the file name, and the
    // folder /work/app can come only from the directory name.
    write_dated(".claude/projects/-work-app/cl-1.jsonl",
                R"({"aiTitle":"Auth work"})"
                "\n",
                1'700'000'200);
    write_dated(".morvek/tasks/t-1", "", 1'700'000'100);
  }

  std::string send_turn(const std::string& conversation, const std::string& message) {
    // Answers the id of the request without waiting for the turn. The counter gives each turn its
    // own request id: "req-1", then "req-2".
    return host().send("agent_chat_send", {{"message", message},
                                           {"conversation_id", conversation},
                                           {"request_id", "req-" + std::to_string(++turns_)},
                                           {"base_url", provider_.base_url()},
                                           {"mode", "execute"}});
  }
  Json run_turn(const std::string& conversation, const std::string& message) {
    auto response =
        host().wait_response(send_turn(conversation, message), std::chrono::seconds(60));
    EXPECT_TRUE(response) << "the turn never answered";
    // A missing answer is recorded as a failure, and a null value goes back, so the empty optional
    // is never read.
    if (!response) return Json();
    EXPECT_EQ((*response)["ok"], true) << response->dump();
    return response->value("result", Json());
  }

  // temp_ must be declared before fakes_, whose folder lies inside it.
  TempFolder temp_;
  FakePrograms fakes_{temp_.path() / "bin"};
  FakeProvider provider_;
  fs::path codex_;
  int turns_ = 0;
};

TEST_F(ExternalAgentsE2E, SessionsAreListedFilteredAndRead) {
  write_sessions();
  start();
  // The scope "ALL", here in capitals, sets the root aside: /elsewhere matches no session, yet all
  // three are listed.
  const Json all =
      ok("agent_external_sessions_list", {{"workspace_root", "/elsewhere"}, {"scope", "ALL"}});
  std::vector<std::string> ids;
  for (const auto& s : all["sessions"]) ids.push_back(s["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"cx-9", "cl-1", "t-1"}));
  // Five stores are looked for. Three exist here and count as scanned; the other two are named in
  // the errors with the path that was missing.
  ASSERT_EQ(all["scanned"].size(), 3u);
  EXPECT_EQ(all["scanned"][0], (home() / ".codex/sessions").string());
  EXPECT_EQ(all["errors"],
            Json({"grok: missing " + (home() / ".grok/active_sessions.json").string(),
                  "cursor: missing " + (home() / ".cursor/projects").string()}));
  EXPECT_EQ(all["sessions"][0].size(), 10u);

  // Without a scope the root filters: rows that ran elsewhere or name no folder drop out.
  const Json mine = ok("agent_external_sessions_list", {{"workspace_root", "/work/app/src"}});
  // cx-9 and cl-1 ran in /work/app, which contains the root /work/app/src, so both stay. The
  // session t-1 names no folder and drops out.
  EXPECT_EQ(mine["sessions"].size(), 2u);
  const Json none = ok("agent_external_sessions_list", {{"workspace_root", "/elsewhere"}});
  EXPECT_TRUE(none["sessions"].empty());

  const Json read = ok("clilink_session_read", {{"path", codex_.string()}});
  // The first line has no message and is shown as it stands, while the second is cut down to its
  // message text. The session id in the answer is simply the path that was asked for.
  EXPECT_EQ(read, Json({{"excerpt",
                         "{\"type\":\"session_meta\",\"payload\":{\"session_id\":"
                         "\"cx-9\",\"cwd\":\"/work/app\"}}\nPort the parser"},
                        {"ok", true},
                        {"session_id", codex_.string()}}));
  EXPECT_EQ(ok("agent_external_session_excerpt", {{"path", codex_.string()}}), read["excerpt"]);
  EXPECT_EQ(ok("agent_external_session_continue_prompt",
               {{"path", codex_.string()}, {"kind", "codex"}, {"session_id", "cx-9"}}),
            "Continuing from external codex session `cx-9`.\n"
            "Terminal resume command: `codex resume cx-9`\n"
            "Recent transcript excerpt:\n---\n" +
                read["excerpt"].get<std::string>() +
                "\n---\nContinue the work in zelk Agent Chat. Prefer actionable next steps.");

  // A path of the wrong type is treated like a missing one.
  EXPECT_EQ(error("agent_external_session_excerpt", {{"path", 5}}), "path required");
  EXPECT_EQ(error("agent_external_session_continue_prompt", Json::object()), "path required");
  // A session id of the wrong type is an error even though a usable path stands beside it: the
  // call does not fall back to the path.
  EXPECT_EQ(error("clilink_session_read", {{"session_id", 42}, {"path", codex_.string()}}),
            "session_id required");
  // The path lies inside the store, so the system's own message comes through. The next call names
  // a file outside every store and is refused for its place instead.
  EXPECT_EQ(error("agent_external_session_excerpt",
                  {{"path", (home() / ".codex/sessions/gone.jsonl").string()}}),
            "No such file or directory");
  EXPECT_EQ(error("clilink_session_read", {{"path", "/etc/passwd"}}),
            "session file lies outside its store: /etc/passwd");
}

TEST_F(ExternalAgentsE2E, DiscoveryAndFleetSeeOneStandInPeer) {
  const auto codex = fakes_.add({.name = "codex", .out = "codex-cli 0.9.1\nmore\n"});
  start();
  const Json discovery = ok("clilink_discover", {{"workspaceRoot", "/work/app"}});
  EXPECT_EQ(discovery["peers"],
            Json::parse(R"([{"available":false,"kind":"morvek","path":null,"version":null},
                            {"available":true,"kind":"codex","path":")" +
                        codex.string() + R"(","version":"codex-cli 0.9.1"},
                            {"available":false,"kind":"claude","path":null,"version":null},
                            {"available":false,"kind":"grok","path":null,"version":null}])"));
  EXPECT_EQ(discovery["workspace"], "/work/app");
  // No session files were written for this test, so each of the five stores is reported missing.
  EXPECT_EQ(discovery["sessions"]["errors"].size(), 5u);
  const Json fleet = ok("clilink_fleet_status");
  EXPECT_EQ(fleet["available"], 1);
  EXPECT_EQ(fleet["total"], 4);
  // One installed peer out of four is enough for the fleet to be ready.
  EXPECT_EQ(fleet["ready"], true);
  EXPECT_EQ(fleet["hint"], "Fleet peers available \u2014 open terminal panes or /resume");
  EXPECT_EQ(error("clilink_launch_hint", {{"cwd", "/a;b"}}),
            "cwd path contains shell-unsafe characters");
}

TEST_F(ExternalAgentsE2E, OpenInTerminalTypesThePeerIntoARealShell) {
  fakes_.add({.name = "claude"});
  start();
  // A folder a POSIX shell would mangle inside double quotes.
  const fs::path project = home() / "it's a \"project\"\\";
  fs::create_directories(project);
  const std::string ws =
      ok("workspace_create", {{"name", "p"}, {"projectPath", project.string()}})["handle"];
  // Counted after the workspace is created, so that any later change comes from opening a peer.
  const auto terminals_before = ok("terminal_list").size();

  // Not installed: an answer, and nothing spawned or typed.
  const Json missing = ok("clilink_open_in_terminal", {{"kind", "grok"}, {"cwd", "/tmp"}});
  EXPECT_EQ(missing, Json({{"command", "'grok'"},
                           {"error", "CLI `grok` not found on PATH \u2014 install it, then retry"},
                           {"kind", "grok"},
                           {"note", "Linked Mode will not invent a fake peer binary."},
                           {"ok", false}}));
  // A shell would run $(x) as a command even inside double quotes, so the folder is refused; the
  // count below shows that no terminal was opened for it.
  EXPECT_EQ(error("clilink_open_in_terminal", {{"kind", "claude"}, {"cwd", "/a$(x)"}}),
            "cwd path contains shell-unsafe characters");
  EXPECT_EQ(ok("terminal_list").size(), terminals_before);

  // The folder without its double quotes, as the launch command cleans it.
  const std::string cwd = (home() / "it's a project\\").string();
  fs::create_directories(cwd);
  const Json sent = ok("clilink_open_in_terminal", {{"kind", "claude"}, {"cwd", project.string()}});
  EXPECT_EQ(sent["ok"], true) << sent.dump();
  EXPECT_EQ(sent["note"],
            "Peer CLI command sent to terminal. Linked Mode does not launch foreign GUIs.");
  EXPECT_EQ(ok("terminal_list").size(), terminals_before + 1);
  EXPECT_TRUE(
      wait_until([&] { return fakes_.last_pid("claude").has_value(); }, std::chrono::seconds(30)))
      << "the peer never ran";
  // The folder must arrive as one argument, with its apostrophe, spaces and closing backslash
  // intact.
  EXPECT_EQ(fakes_.last_args("claude"), (std::vector<std::string>{"--cwd", cwd}));

  // Reuse types into the running terminal: nothing new is spawned.
  fs::remove(fakes_.folder() / "claude.pid");
  const Json reused = ok("clilink_open_in_terminal",
                         {{"kind", "claude"}, {"cwd", "/srv"}, {"reuse_surface", true}});
  EXPECT_EQ(reused["ok"], true) << reused.dump();
  EXPECT_EQ(ok("terminal_list").size(), terminals_before + 1);
  EXPECT_TRUE(
      wait_until([&] { return fakes_.last_pid("claude").has_value(); }, std::chrono::seconds(30)));
  EXPECT_EQ(fakes_.last_args("claude"), (std::vector<std::string>{"--cwd", "/srv"}));
  // The error is compared with the one terminal_write gives for the same unknown surface, so the
  // two commands must agree whatever the wording.
  EXPECT_EQ(error("clilink_open_in_terminal", {{"kind", "claude"}, {"surface", "surface:nope"}}),
            expect_error(host(), "terminal_write", {{"surface", "surface:nope"}, {"data", "x"}}));
  (void)ws;
}

// The dual-track CLI may run for minutes: a host killed outright takes it along.
TEST_F(ExternalAgentsE2E, AKilledHostTakesItsDualTrackCliAlong) {
  fakes_.add({.name = "morvek", .out = "working", .sleep_seconds = 1000});
  start();
  const fs::path repo = home() / "repo";
  fs::create_directories(repo);
  host().send("dual_track_run", {{"message", "long work"}, {"workspace", repo.string()}});
  ASSERT_TRUE(
      wait_until([&] { return fakes_.last_pid("morvek").has_value(); }, std::chrono::seconds(20)));
  // The process id is taken, and the process seen alive, before the kill; otherwise the check at
  // the end could pass for a CLI that had never run.
  const int cli = *fakes_.last_pid("morvek");
  ASSERT_TRUE(process_alive(cli));

  // SIGKILL cannot be caught, so no clean-up code of the host runs and the CLI has to end without
  // its help.
  host().kill_now(SIGKILL);
  // A death by signal is reported as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(host().wait_exit(), 128 + SIGKILL);
  EXPECT_TRUE(group_gone(cli)) << "the CLI outlived the host";
}

TEST_F(ExternalAgentsE2E, DualTrackRunReportsAndKeepsItsHistoryAcrossARestart) {
  fakes_.add({.name = "morvek", .out = "```\nDUAL_TRACK_SMOKE_OK\n```"});
  start();
  const fs::path repo = home() / "repo";
  fs::create_directories(repo / "sub");
  // The run below is started in repo/sub, but the report names repo as its workspace, the folder
  // that holds this file. The notes record the move.
  write_file_bytes(repo / "AGENTS.md", "# agents");
  EXPECT_EQ(ok("dual_track_status"), Json({{"live_notes", Json::array()},
                                           {"phase", "idle"},
                                           {"report", nullptr},
                                           {"run_id", nullptr}}));
  EXPECT_EQ(error("dual_track_run", {{"prompt", 5}}), "prompt required");

  // The prompt is given under "message" here. Only the CLI arm is really run: the output and
  // duration of the zelk arm are passed in, and its 1200 ms come back in the report.
  const Json answer = ok("dual_track_run", {{"message", "Reply with exactly: DUAL_TRACK_SMOKE_OK"},
                                            {"model", "auto"},
                                            {"workspace", (repo / "sub").string()},
                                            {"zelk_output", "DUAL_TRACK_SMOKE_OK"},
                                            {"zelk_duration_ms", 1200}});
  EXPECT_EQ(answer["phase"], "finished");
  const Json& report = answer["report"];
  // The model "auto" is turned into a concrete name for the CLI arm only; the report as a whole
  // keeps the name that was asked for.
  EXPECT_EQ(fakes_.last_args("morvek"),
            (std::vector<std::string>{"-p", "Reply with exactly: DUAL_TRACK_SMOKE_OK", "--model",
                                      "morvek-2.1", "--permission-mode", "bypassPermissions",
                                      "--dangerously-skip-permissions", "--no-chrome"}));
  EXPECT_EQ(report["model"], "auto");
  EXPECT_EQ(report["workspace"], fs::canonical(repo).string());
  EXPECT_EQ(report["arms"][0]["arm"], "zelk_host");
  EXPECT_EQ(report["arms"][0]["duration_ms"], 1200);
  EXPECT_EQ(report["arms"][1]["status"], "completed");
  EXPECT_EQ(report["arms"][1]["model"], "morvek-2.1");
  // The winner follows the higher score: 70 for the CLI against 65 for the host.
  EXPECT_EQ(report["score_zelk"], 65);
  EXPECT_EQ(report["score_cli"], 70);
  EXPECT_EQ(report["winner"], "morvek_cli");
  EXPECT_EQ(report["notes"], Json({"Starting dual-track model=auto",
                                   "workspace pin " + (repo / "sub").string() + " \u2192 " +
                                       fs::canonical(repo).string(),
                                   "cli: completed (ok)"}));
  const Json status = ok("dual_track_status");
  EXPECT_EQ(status["phase"], "finished");
  EXPECT_EQ(status["run_id"], report["id"]);
  EXPECT_EQ(status["live_notes"], report["notes"]);

  // The new host has run nothing itself, so whatever it lists must have been read back from disk.
  restart();
  // A limit of 0 does not empty the list: the one stored run still comes back.
  const Json list = ok("dual_track_history_list", {{"limit", 0}});
  EXPECT_EQ(list["count"], 1);
  EXPECT_EQ(list["items"], Json({{{"diagnosis_count", 0},
                                  {"id", report["id"]},
                                  {"model", "auto"},
                                  {"prompt", "Reply with exactly: DUAL_TRACK_SMOKE_OK"},
                                  {"score_cli", 70},
                                  {"score_zelk", 65},
                                  {"winner", "morvek_cli"}}}));
  // An id of the wrong type is passed over and run_id is used.
  EXPECT_EQ(ok("dual_track_history_get", {{"id", 5}, {"run_id", report["id"]}}),
            Json({{"ok", true}, {"report", report}}));
  EXPECT_EQ(ok("dual_track_history", {{"limit", 3}})["count"], 1);
  // An unknown run is an ordinary answer with ok set to false; only a call without an id is an
  // error.
  EXPECT_EQ(ok("dual_track_history_get", {{"runId", "nope"}}),
            Json({{"error", "report `nope` not found"}, {"ok", false}}));
  EXPECT_EQ(error("dual_track_history_get", Json::object()), "id required");
  EXPECT_EQ(ok("dual_track_history_clear"), Json({{"count", 0}, {"ok", true}}));
  // A second restart shows that the clearing reached the disk and was not just a change in memory.
  restart();
  EXPECT_EQ(ok("dual_track_history_list")["count"], 0);
  EXPECT_EQ(ok("dual_track_cli_probe"),
            Json({{"available", true}, {"path", (fakes_.folder() / "morvek").string()}}));
}

// The arm runs with every permission bypassed: a cancel must stop it, not only the phase.
TEST_F(ExternalAgentsE2E, CancelStopsTheRunningArmAndTheRunStillReports) {
  fakes_.add({.name = "morvek", .sleep_seconds = 600});
  start();
  // The run must not be waited for here, since the status, the second run and the cancel below are
  // all sent while it is still going.
  const auto run =
      host().send("dual_track_run", {{"prompt", "work"}, {"workspace", home().string()}});
  // The process id marks the moment when the CLI arm is running. Before it the phase might be
  // another one, and there would be no process to watch.
  ASSERT_TRUE(
      wait_until([&] { return fakes_.last_pid("morvek").has_value(); }, std::chrono::seconds(30)));
  const int agent = *fakes_.last_pid("morvek");
  EXPECT_EQ(ok("dual_track_status")["phase"], "running_cli");
  EXPECT_EQ(error("dual_track_run", {{"prompt", "again"}}), "dual-track already running");

  // The phase is idle as soon as the cancel answers, but the first call still gets its own answer,
  // whose report marks the CLI arm as failed with "cancelled".
  EXPECT_EQ(ok("dual_track_cancel"), Json({{"ok", true}, {"phase", "idle"}}));
  const auto answer = host().wait_response(run, std::chrono::seconds(30));
  ASSERT_TRUE(answer) << "the run never answered";
  const Json& cli = (*answer)["result"]["report"]["arms"][1];
  EXPECT_EQ(cli["status"], "failed");
  EXPECT_EQ(cli["error"], "cancelled");
  EXPECT_TRUE(group_gone(agent));
  // A cancelled run is kept in the history like a finished one.
  EXPECT_EQ(ok("dual_track_history_list")["count"], 1);
}

TEST_F(ExternalAgentsE2E, TimeLimitEndsAHungAgent) {
  fakes_.add({.name = "morvek", .sleep_seconds = 600});
  start();
  const Json answer = ok("dual_track_run",
                         {{"prompt", "work"}, {"workspace", home().string()}, {"timeout_secs", 1}});
  const Json& cli = answer["report"]["arms"][1];
  EXPECT_EQ(cli["timed_out"], true);
  EXPECT_EQ(cli["success"], false);
  EXPECT_EQ(answer["report"]["score_cli"], 25);
  const auto agent = fakes_.last_pid("morvek");
  ASSERT_TRUE(agent);
  // Marking the arm as timed out is not enough: its process group must be gone too.
  EXPECT_TRUE(group_gone(*agent));
}

TEST_F(ExternalAgentsE2E, SessionToolsAndThePeerPlanImportInAgentTurns) {
  write_sessions();
  // A second codex session from the same folder, with an older date than the others. The list
  // limited to two must leave it out, and the import must choose cx-9 over it.
  write_dated(".codex/sessions/old.jsonl",
              R"({"type":"session_meta","payload":{"session_id":"cx-old","cwd":"/work/app"}})"
              "\n",
              1'600'000'000);
  const auto secret = home() / ".ssh" / "id_ed25519";
  write_file_bytes(secret, "PRIVATE KEY");
  start();

  // A single model reply asks for four tools. Their ids, such as "list" and "steal", are how the
  // results are found again in what the host sends back to the model.
  provider_.push(calls_reply({{"list", "zelk_cli_session_list", {{"limit", 2}}},
                              {"read", "zelk_cli_session_read", {{"session_id", codex_.string()}}},
                              {"steal", "zelk_cli_session_read", {{"path", secret.string()}}},
                              {"import", "zelk_import_cli_plan", {{"role", "codex"}}}}));
  provider_.push(text_reply("done"));
  run_turn("c1", "look at the other agents");

  const Json listed = Json::parse(tool_result_of(provider_, "list"));
  ASSERT_EQ(listed["sessions"].size(), 2u) << listed.dump();
  EXPECT_EQ(listed["sessions"][0]["id"], "cx-9");
  const Json read = Json::parse(tool_result_of(provider_, "read"));
  EXPECT_EQ(read["ok"], true);
  EXPECT_NE(read["excerpt"].get<std::string>().find("Port the parser"), std::string::npos);
  // The refusal reaches the model as the tool's result, so the text itself is searched as well: it
  // must hold nothing of the file.
  const std::string stolen = tool_result_of(provider_, "steal");
  EXPECT_TRUE(stolen.starts_with("error: ")) << stolen;
  EXPECT_EQ(stolen.find("PRIVATE KEY"), std::string::npos);

  const Json imported = Json::parse(tool_result_of(provider_, "import"));
  EXPECT_EQ(imported["ok"], true) << imported.dump();
  EXPECT_EQ(imported["imported_from"], "codex");
  EXPECT_EQ(imported["peer_plan_id"], "cx-9");
  EXPECT_EQ(imported["bound_role"], "Port");
  // The tool's answer alone does not show that the plan was kept, so the conversation is read
  // back: its memory must name the imported session and hold its text.
  const Json memory = ok("agent_chat_get", {{"id", "c1"}})["session_memory"];
  EXPECT_EQ(memory["active_peer_plan_id"], "cx-9") << memory.dump();
  EXPECT_NE(memory["plan"].get<std::string>().find("Port the parser"), std::string::npos);
}

// A link planted in a session store is neither listed nor read: neither the model nor the front
// end gets anything of the file it points to.
TEST_F(ExternalAgentsE2E, ALinkPlantedInASessionStoreReachesNothingOutsideIt) {
  const auto secret = home() / "notes" / "secret.txt";
  // The target is itself shaped like a codex session. If the link were followed, the file would
  // parse, and its folder and message would turn up in the list or the excerpt.
  write_file_bytes(secret, R"({"type":"session_meta","payload":{"cwd":"/secret/place",)"
                           R"("message":"private notes: meet at noon"}})"
                           "\n");
  fs::create_directories(home() / ".codex" / "sessions");
  // The link's own path looks right in every way: it lies inside the store and ends in .jsonl.
  // Only the place it leads to tells it apart from a session.
  const auto planted = home() / ".codex" / "sessions" / "x.jsonl";
  fs::create_symlink(secret, planted);
  start();

  provider_.push(calls_reply({{"list", "zelk_cli_session_list", Json::object()},
                              {"read", "zelk_cli_session_read", {{"session_id", planted.string()}}},
                              {"import", "zelk_import_cli_plan", {{"role", "codex"}}}}));
  provider_.push(text_reply("done"));
  run_turn("c1", "read the other agent's session");

  const Json listed = Json::parse(tool_result_of(provider_, "list"));
  EXPECT_TRUE(listed["sessions"].empty()) << listed.dump();
  // The tool accepts only sessions that its own list offers, so a link left out of the list cannot
  // be read by naming its path either.
  EXPECT_EQ(
      tool_result_of(provider_, "read"),
      "error: session_id is not a session listed by zelk_cli_session_list: " + planted.string());
  // The import reports its failure inside a JSON answer, unlike the read above, whose result is
  // plain error text.
  const Json imported = Json::parse(tool_result_of(provider_, "import"));
  EXPECT_EQ(imported["error"], "cli_plan_not_found") << imported.dump();

  EXPECT_TRUE(ok("clilink_session_list")["sessions"].empty());
  // The front end's commands take a path directly, without consulting the list, so they are
  // checked separately. Both judge the path by where the link leads.
  for (const auto* command : {"agent_external_session_excerpt", "clilink_session_read"}) {
    EXPECT_EQ(error(command, {{"path", planted.string()}}),
              "session file lies outside its store: " + planted.string());
  }
}

}  // namespace
}  // namespace zelk::testing
