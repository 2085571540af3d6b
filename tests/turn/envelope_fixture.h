/*
 * Sets up a project folder, a workspace on it and conversation `c1`, then lets a test drive tool
 * calls from preparation to result. A test usually calls `record_all` to choose the handlers'
 * reply, then `run`, and then reads `handled_` and the JSON returned. Without `record_all` this
 * class sets no handlers. `handled_` grows over the whole test, so a test that counts calls in
 * steps has to clear it.
 */
#pragma once
// The turn fixture with a workspace over a real project folder, a conversation of it, and
// envelope handlers that record what they were handed.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "agent_state/conversation_access.h"
#include "core/workspace_ops.h"
#include "turn/envelope_dispatch.h"
#include "turn/turn_fixture.h"

namespace zelk::turn::testing {

// What one handler was handed.
struct HandledEnvelope {
  // Owned strings, copied from the call, so they can be read after the handler has returned.
  std::string marker;
  std::string tool;
  std::string text;
  json args;
};

class EnvelopeTest : public TurnTest {
 protected:
  void SetUp() override {
    // Comes first because the rest needs the folder, the core and the state that the base class
    // provides.
    TurnTest::SetUp();
    project_ = folder_.path() / "proj";
    std::filesystem::create_directories(project_);
    // `canonical` needs an existing path, so it follows the creation of the folder. It resolves
    // symbolic links in the temporary path, and without it comparisons with resolved paths could
    // fail.
    project_ = std::filesystem::canonical(project_);
    auto created = core::create_workspace(*ctx_.core, "proj", project_.string());
    ASSERT_TRUE(created) << created.error().text;
    workspace_handle_ = created->handle;
    ASSERT_TRUE(agent_state::load_or_create_conversation(*ctx_.core, *ctx_.state, "c1"));
  }

  // Every handler answers `reply` and records its call.
  void record_all(std::expected<std::string, std::string> reply) {
    for (auto member : kAllHandlers) {
      // The reply is captured by value, since the parameter is gone when the handler runs. Calling
      // `record_all` again replaces the earlier handlers.
      ctx_.hooks.envelopes.*member = [this, reply](const EnvelopeCall& call) {
        handled_.push_back({std::string(call.marker), call.invocation.tool_name,
                            std::string(call.text), call.args});
        return reply;
      };
    }
  }

  // Prepares, approves when needed and dispatches one call of `tool`.
  json run(const std::string& tool, const json& args,
           std::optional<std::string> conversation = std::string("c1"),
           const EnvelopeDispatchOptions& options = {}) {
    auto& runner = *ctx_.state->tool_runner;
    auto prepared = runner.prepare_tool_invocation(
        tool, args.dump(), conversation, project_.string(), conversation::ConversationMode::Agent);
    EXPECT_TRUE(prepared) << prepared.error();
    // An ASSERT can't be used in a function that returns a value, so failure is reported above and
    // an empty JSON value is returned here.
    if (!prepared) return {};
    if (prepared->status == tools::InvocationStatus::PendingApproval) {
      EXPECT_TRUE(runner.approve_tool_invocation(prepared->id, std::nullopt));
    }
    auto result = dispatch_tool_envelope(ctx_, prepared->id, options);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : json();
  }

  void write_project_file(const std::string& name, const std::string& text) {
    std::ofstream(project_ / name) << text;
  }

  // Returns a copy taken under the lock, so the caller holds no lock and sees no later changes. An
  // unknown id throws from `at`.
  conversation::Conversation in_memory(const std::string& id = "c1") {
    auto table = ctx_.state->conversations.lock();
    return table->at(id);
  }

  std::filesystem::path plan_file() const {
    return project_ / ".zelk" / "plans" / "active-plan.md";
  }

  // A handler that is missing from this list is never set by `record_all`, so a new member has to
  // be added by hand.
  static constexpr EnvelopeHandler EnvelopeHandlers::*kAllHandlers[] = {
      &EnvelopeHandlers::host_tool,  &EnvelopeHandlers::browser,    &EnvelopeHandlers::desktop,
      &EnvelopeHandlers::supervisor, &EnvelopeHandlers::semantic,   &EnvelopeHandlers::judge,
      &EnvelopeHandlers::lint,       &EnvelopeHandlers::pr_comment, &EnvelopeHandlers::web_search,
      &EnvelopeHandlers::subagent,   &EnvelopeHandlers::image,      &EnvelopeHandlers::music,
      &EnvelopeHandlers::speech,     &EnvelopeHandlers::mcp};

  std::filesystem::path project_;
  std::string workspace_handle_;
  std::vector<HandledEnvelope> handled_;
};

}  // namespace zelk::turn::testing
