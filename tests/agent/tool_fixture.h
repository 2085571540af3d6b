#pragma once
// The agent stop with the real turn engine's way of running tool calls, over a workspace
// folder the path policy admits, and helpers to prepare calls and read the runner.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent_fixture.h"
#include "core/workspace_ops.h"
#include "turn/engine.h"
#include "turn/envelope_dispatch.h"

namespace zelk::agent::testing {

class ToolCommandsTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    workspace_ = std::filesystem::canonical(folder_.path()) / "ws";
    std::filesystem::create_directories(workspace_);
    ASSERT_TRUE(core::create_workspace(*ctx_.core, "ws", workspace_.string()));
    turns_ = std::make_shared<turn::TurnEngineContext>();
    turns_->core = ctx_.core;
    turns_->state = ctx_.state;
    ctx_.turn.dispatch_tool = [turns = turns_](std::string_view id) {
      return turn::dispatch_tool_envelope(*turns, id);
    };
  }

  tools::ToolRunner& runner() { return *ctx_.state->tool_runner; }

  // A call prepared through the command: pending in Agent mode for a mutating tool.
  json prepare(const std::string& tool, const json& arguments,
               const std::optional<std::string>& conversation = std::nullopt,
               const std::string& mode = "agent") {
    json args = {{"tool_name", tool},
                 {"arguments", arguments},
                 {"workspace_root", workspace_.string()},
                 {"mode", mode}};
    if (conversation) args["conversation_id"] = *conversation;
    return ok("agent_tool_prepare", args);
  }
  json write_call(const std::string& file, const std::optional<std::string>& conversation = {}) {
    return prepare("zelk_write_file", {{"path", file}, {"content", "hello"}}, conversation);
  }

  std::string status_of(const json& record) {
    return tools::write_tool_invocation(
        *runner().get_tool_invocation(record["id"].get<std::string>()))["status"];
  }
  bool written(const std::string& file) { return std::filesystem::exists(workspace_ / file); }
  std::size_t audit_entries(const std::string& id, std::string_view message) {
    const auto log = runner().tool_audit_snapshot();
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const auto& e) {
      return e.invocation_id == id && e.message == message;
    }));
  }

  // A loaded conversation and, when `awaited` is given, a paused loop waiting for those ids.
  void open_conversation(const std::string& id, std::vector<std::string> awaited = {},
                         bool paused = true) {
    ctx_.state->conversations.lock()->emplace(id, conversation::new_conversation(id, "t"));
    if (paused) {
      agent_state::PausedToolLoop loop;
      loop.waiting_tool_call_ids = std::move(awaited);
      ctx_.state->paused_tool_loops.lock()->emplace(id, std::move(loop));
    }
  }
  std::vector<conversation::Message> messages(const std::string& id) {
    auto table = ctx_.state->conversations.lock();
    return table->at(id).messages;
  }
  agent_state::PausedToolLoop loop(const std::string& id) {
    auto table = ctx_.state->paused_tool_loops.lock();
    return table->at(id);
  }

  std::filesystem::path workspace_;
  std::shared_ptr<turn::TurnEngineContext> turns_;
};

}  // namespace zelk::agent::testing
