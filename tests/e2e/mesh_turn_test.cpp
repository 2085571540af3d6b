// The mesh tools and subagents inside real agent turns: the loopback provider plays the
// model (and the child), and the test reads each call's answer from the next request.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_provider.h"
#include "support/host_calls.h"
#include "support/host_process.h"
#include "support/host_restarts.h"
#include "support/sse_script.h"
#include "support/tool_results.h"
#include "support/wait.h"
#include "text/base64.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Whether a request's messages carry `text` in a user message.
bool asked_by_user(const RecordedRequest& request, const std::string& text) {
  // Parsing with exceptions off turns a malformed body into a discarded value, which is not an
  // object, so the function answers false instead of throwing.
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("messages")) return false;
  for (const auto& m : body["messages"]) {
    // The content may be a plain string or a list of parts; searching its dumped form covers both.
    // The dump is JSON-escaped, so a text with quotes or line breaks would not match as written.
    if (m.value("role", "") == "user" && m["content"].dump().find(text) != std::string::npos)
      return true;
  }
  return false;
}

// Runs a host with a project folder and a workspace, while provider_ plays the model. A test
// queues replies on provider_, calls run_turn, then looks up each tool's answer by call id in the
// requests the provider recorded. Replies are used in order, so the queue must match the sequence
// of model requests, a child's included.
class MeshTurnE2E : public HostRestartTest {
 protected:
  HostOptions options() const override {
    HostOptions o = host_options();
    o.env = {{"OPENAI_API_KEY", "sk-e2e"}};
    return o;
  }
  void SetUp() override {
    // The host has to be running before workspace_create can be sent. The handle it returns ties
    // terminals to this project.
    start();
    project_ = fs::path(std::getenv("HOME")) / "project";
    fs::create_directories(project_);
    workspace_ =
        ok("workspace_create", {{"name", "p"}, {"projectPath", project_.string()}})["handle"];
  }

  // One turn in Execute mode, where every tool runs without approval.
  Json run_turn(const std::string& conversation, const std::string& message) {
    // Each turn gets a fresh request id (req-1, then req-2) and points the host at the loopback
    // provider through base_url.
    auto id = host().send("agent_chat_send", {{"message", message},
                                              {"conversation_id", conversation},
                                              {"request_id", "req-" + std::to_string(++turns_)},
                                              {"base_url", provider_.base_url()},
                                              {"workspace_root", project_.string()},
                                              {"mode", "execute"}});
    // The wait covers the whole turn, with its tool calls and child turns. On a timeout the test
    // is marked failed and a null value is returned, because ASSERT cannot be used in a function
    // that returns a value.
    auto response = host().wait_response(id, std::chrono::seconds(60));
    EXPECT_TRUE(response) << "the turn never answered";
    if (!response) return Json();
    EXPECT_EQ((*response)["ok"], true) << response->dump();
    return response->value("result", Json());
  }
  std::string output_of(const std::string& surface) {
    std::string bytes;
    for (const auto& e : host().events()) {
      if (e["event"] != "terminal-output" || e["payload"]["surface"] != surface) continue;
      // Output arrives in base64 chunks. Joining them in event order lets a search find text split
      // across two events; a chunk that does not decode adds nothing.
      bytes += text::base64_decode(e["payload"]["data_base64"].get<std::string>()).value_or("");
    }
    return bytes;
  }

  fs::path project_;
  std::string workspace_;
  FakeProvider provider_;
  int turns_ = 0;
};

TEST_F(MeshTurnE2E, AgentsReachTheMeshAndItsPeerTerminals) {
  const std::string sh =
      ok("terminal_spawn", {{"executable", "/bin/sh"}, {"workspace", workspace_}})["id"];
  // The workspace's own terminal has another title: a terminal without one matches any peer.
  for (const auto& t : ok("terminal_list")) {
    const std::string id = t["id"];
    // After this only sh has builder in its title, so a dispatch to builder has exactly one
    // terminal to reach.
    ok("terminal_update_metadata",
       {{"surface", id}, {"title", id == sh ? "builder shell" : "planner shell"}});
  }

  // Five calls in one reply, with ids that double as lookup keys below. The carriage return acts
  // as Enter, and the shell turns $((6*7)) into 42. Finding mesh_42 therefore proves that the
  // command ran, since an echo of the typed line would show the unexpanded text.
  provider_.push(calls_reply(
      {{"status", "zelk_mesh_status"},
       {"send", "zelk_mesh_dispatch", {{"target", "builder"}, {"message", "echo mesh_$((6*7))\r"}}},
       {"timeline", "zelk_mesh_timeline"},
       {"inspect", "zelk_inspect", {{"focus", "mesh"}}},
       {"nomsg", "zelk_mesh_dispatch", {{"target", "builder"}}}}));
  provider_.push(text_reply("meshed"));
  EXPECT_EQ(run_turn("m1", "use the mesh")["reply"], "meshed");

  const Json status = ok("mesh_status");
  // The tool read the status before the message was sent and this read comes after the turn, so
  // equality also shows that typing into a terminal leaves the mesh's counts alone.
  EXPECT_EQ(Json::parse(tool_result_of(provider_, "status")), status);
  // Compact JSON, as the model reads it.
  EXPECT_EQ(tool_result_of(provider_, "status"), status.dump());

  const Json sent = Json::parse(tool_result_of(provider_, "send"));
  EXPECT_EQ(sent["ok"], true) << sent.dump();
  EXPECT_EQ(sent["mode"], "dispatch");
  ASSERT_EQ(sent["targets"].size(), 1u);
  EXPECT_EQ(sent["targets"][0]["surface"], sh);
  // The turn can answer before the shell has printed, so the output is polled for.
  EXPECT_TRUE(wait_until([&] { return output_of(sh).find("mesh_42") != std::string::npos; }))
      << output_of(sh);

  const Json timeline = Json::parse(tool_result_of(provider_, "timeline"));
  EXPECT_EQ(timeline["ok"], true);
  EXPECT_EQ(timeline["mesh"]["nodes"], 3);
  EXPECT_EQ(timeline["peers"].size(), 3u);
  // The message to the terminal adds nothing to the board, which still holds its start-up note,
  // nor to the dispatch log.
  EXPECT_EQ(timeline["board"].size(), 1u);
  EXPECT_EQ(timeline["dispatch_log"], Json::array());
  std::vector<std::string> titles;
  for (const auto& t : timeline["terminals"]) titles.push_back(t["title"]);
  // The host lists several terminals, so the title is searched for without relying on its
  // position.
  EXPECT_NE(std::find(titles.begin(), titles.end(), "builder shell"), titles.end());
  EXPECT_TRUE(timeline["generated_at"].get<std::string>().ends_with("+00:00"));

  const Json inspect = Json::parse(tool_result_of(provider_, "inspect"));
  EXPECT_EQ(inspect["mesh"]["nodes"], 3) << inspect.dump();
  // A refused call comes back to the model as plain text, not JSON, and does not end the turn: the
  // other four calls were answered and the reply was still meshed.
  EXPECT_EQ(tool_result_of(provider_, "nomsg"), "error: message required");
}

TEST_F(MeshTurnE2E, SubagentsRunOnTheParentsRouteInsideTheWorkspace) {
  // A second provider with no replies queued. The spawn call names its address, so a request
  // arriving here would show that the model's choice of server was followed.
  FakeProvider elsewhere;
  provider_.push(calls_reply({{"spawn",
                               "zelk_spawn_subagent",
                               {{"name", "helper"},
                                {"prompt", "summarise the readme"},
                                {"base_url", elsewhere.base_url()},
                                {"provider", "anthropic"}}}}));
  // One queue serves both parent and child: the parent's spawn call, the child's answer, then the
  // parent's closing text.
  provider_.push(text_reply("child summary"));
  provider_.push(text_reply("parent done"));
  EXPECT_EQ(run_turn("s1", "delegate")["reply"], "parent done");

  const Json reply = Json::parse(tool_result_of(provider_, "spawn"));
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["output"], "child summary");
  EXPECT_EQ(reply["tool"], "zelk_spawn_subagent");
  EXPECT_EQ(reply["parent_conversation_id"], "s1");
  const std::string job = reply["job_id"];
  // The child's conversation id is sub- plus the first eight characters of the job id: a job
  // starting 1a2b3c4d runs in sub-1a2b3c4d.
  EXPECT_EQ(reply["conversation_id"], "sub-" + job.substr(0, 8));
  // The model's provider and address are not followed: the child asked the parent's server.
  EXPECT_EQ(elsewhere.request_count(), 0u);
  ASSERT_EQ(provider_.request_count(), 3u);
  // Request 0 is the parent's and request 1 the child's, which carries the prompt as a user
  // message.
  EXPECT_TRUE(asked_by_user(provider_.requests()[1], "summarise the readme"));
  // The child's conversation can be fetched by its id after the parent's turn has ended.
  EXPECT_EQ(ok("agent_chat_get", {{"id", "sub-" + job.substr(0, 8)}})["id"],
            "sub-" + job.substr(0, 8));

  // Refusals start no child turn: worktree isolation, a folder outside the workspace, and
  // an envelope without a name.
  provider_.push(calls_reply({{"tree",
                               "zelk_spawn_subagent",
                               {{"name", "h"}, {"prompt", "p"}, {"isolation", " WorkTree "}}},
                              {"outside",
                               "zelk_spawn_subagent",
                               {{"name", "h"}, {"prompt", "p"}, {"workspace_root", "/"}}},
                              {"noname", "zelk_spawn_subagent", {{"prompt", "p"}}}}));
  provider_.push(text_reply("refused"));
  run_turn("s1", "try again");
  const Json tree = Json::parse(tool_result_of(provider_, "tree"));
  // The isolation value was sent as " WorkTree ", so spaces and letter case do not get it past the
  // refusal.
  EXPECT_EQ(tree["error"], "worktree_isolation_unsupported");
  EXPECT_EQ(tree["ok"], false);
  const Json outside = Json::parse(tool_result_of(provider_, "outside"));
  EXPECT_EQ(outside["ok"], false) << outside.dump();
  EXPECT_FALSE(outside["error"].is_null());
  // The two refusals above are JSON with ok false, while a call without a name is answered with a
  // message to search in.
  EXPECT_NE(tool_result_of(provider_, "noname").find("missing subagent name"), std::string::npos)
      << tool_result_of(provider_, "noname");
  // Three requests from the first turn plus two from this one, the parent's calls and its closing
  // text. A child turn would have made it more.
  EXPECT_EQ(provider_.request_count(), 5u);
}

}  // namespace
}  // namespace zelk::testing
