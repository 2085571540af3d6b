/*
 * Extends TurnTest with a project folder registered as a workspace, and with helpers that build
 * request arguments and read back files, sent messages and the paused loop. SetUp must run first,
 * as project_ is empty until then. continue_args and paused both assume conversation c1.
 */
#pragma once
// Turns whose replies call tools: a workspace the file tools may use.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/workspace_ops.h"
#include "turn/turn_fixture.h"

namespace zelk::turn::testing {

class BatchTest : public TurnTest {
 protected:
  void SetUp() override {
    TurnTest::SetUp();
    env_["OPENAI_API_KEY"] = "sk-test";
    project_ = folder_.path() / "project";
    std::filesystem::create_directories(project_);
    auto created = core::create_workspace(*ctx_.core, "w", project_.string());
    ASSERT_TRUE(created) << created.error();
    // Comes after create_workspace so that the refreshed roots can include the project.
    ctx_.core->refresh_workspace_roots();
  }

  json turn_args(const std::string& message, const std::string& mode = "agent") {
    json args = base_args(message);
    args["mode"] = mode;
    args["workspace_root"] = project_.string();
    return args;
  }

  json continue_args() { return {{"conversation_id", "c1"}, {"base_url", provider_.base_url()}}; }

  // A missing file reads as an empty string, just like an empty one.
  std::string file_text(const std::string& name) {
    std::ifstream in(project_ / name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The messages the n-th model request sent (0-based).
  json sent_messages(std::size_t n) {
    return json::parse(provider_.requests().at(n).body)["messages"];
  }

  // Returns a copy, so the table's lock is released before the test goes on.
  std::optional<agent_state::PausedToolLoop> paused() {
    auto loops = ctx_.state->paused_tool_loops.lock();
    auto it = loops->find("c1");
    if (it == loops->end()) return std::nullopt;
    return it->second;
  }

  std::filesystem::path project_;
};

}  // namespace zelk::turn::testing
