#pragma once
// Real shells (through the core fixture), a real agent host state and a dispatcher context
// over both; envelopes are written as the tool runner writes them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "../core/terminal_fixture.h"
#include "agent_state/state.h"
#include "host_tools/dispatcher.h"
#include "support/temp_folder.h"

namespace zelk::host_tools::testing {

class HostToolsTest : public core::testing::TerminalTest {
 protected:
  HostToolsTest()
      : state_(agent_state::open_agent_host_state(creds_.path() / "credentials").value()),
        ctx_{core(), *state_, std::nullopt, std::nullopt, std::chrono::seconds(60)} {}

  static std::string envelope(std::string_view tool,
                              nlohmann::json args = nlohmann::json::object()) {
    return nlohmann::json{{"__zelk_host_tool_call", true}, {"tool", tool}, {"args", args}}.dump();
  }
  // The invocation of `tool` answered with its envelope, as the router hands it over.
  HostToolReply call(std::string_view tool, nlohmann::json args = nlohmann::json::object()) {
    return dispatch_host_tool_call(tool, envelope(tool, std::move(args)), ctx_);
  }
  std::string reply_text(std::string_view tool, nlohmann::json args = nlohmann::json::object()) {
    auto reply = call(tool, std::move(args));
    EXPECT_TRUE(reply) << reply.error();
    return reply.value_or("");
  }

  zelk::testing::TempFolder creds_;
  std::shared_ptr<agent_state::AgentHostState> state_;
  HostToolContext ctx_;
};

}  // namespace zelk::host_tools::testing
