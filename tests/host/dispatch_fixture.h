#pragma once
// The turn engine's context as start-up builds it, over a temporary folder and with the
// envelope handlers installed, and one tool call at a time run through the envelope
// dispatcher.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "agent_state/state.h"
#include "conversation/records.h"
#include "core/service.h"
#include "host/envelope_handlers.h"
#include "services/host_services.h"
#include "support/temp_folder.h"
#include "tools/records.h"
#include "turn/envelope_dispatch.h"

namespace zelk::host {

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto services = std::make_shared<services::HostServices>(folder_.path());
    ctx_.core = std::make_shared<core::CoreService>(services);
    auto state = agent_state::open_agent_host_state(folder_.path() / "credentials");
    ASSERT_TRUE(state) << state.error();
    ctx_.state = *state;
    install_envelope_handlers(ctx_.hooks);
  }

  // Prepares `tool` in conversation c1, approves it when the mode asks for approval, and
  // answers what the dispatcher made of it.
  nlohmann::json run_call(const std::string& tool, const nlohmann::json& args,
                          std::optional<std::string> root, conversation::ConversationMode mode) {
    auto& runner = *ctx_.state->tool_runner;
    auto prepared = runner.prepare_tool_invocation(tool, args.dump(), "c1", std::move(root), mode);
    EXPECT_TRUE(prepared) << prepared.error();
    if (!prepared) return {};
    if (prepared->status == tools::InvocationStatus::PendingApproval) {
      EXPECT_TRUE(runner.approve_tool_invocation(prepared->id, std::nullopt));
    }
    auto result = turn::dispatch_tool_envelope(ctx_, prepared->id);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : nlohmann::json();
  }

  zelk::testing::TempFolder folder_;
  turn::TurnEngineContext ctx_;
};

}  // namespace zelk::host
