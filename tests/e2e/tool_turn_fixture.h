#pragma once
// The built program with a workspace over a fresh project folder and a key for the loopback
// provider, for turns whose model calls tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/fake_provider.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/temp_folder.h"

namespace zelk::testing {

class ToolTurnE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = folder_.path() / "project";
    std::filesystem::create_directories(project_);
    HostOptions options = host_options();
    options.env = {{"OPENAI_API_KEY", "sk-e2e"}};
    host_ = std::make_unique<HostProcess>(std::move(options));
    expect_ok(*host_, "workspace_create", {{"name", "p"}, {"projectPath", project_.string()}});
  }
  void TearDown() override {
    if (!host_) return;  // its start failed, and the test says so
    host_->close_stdin();
    EXPECT_EQ(host_->wait_exit(), 0);
  }

  // A turn of the conversation "conv" in `mode`.
  Json send(const std::string& message, const std::string& mode) {
    return expect_ok(*host_, "agent_chat_send",
                     {{"message", message},
                      {"conversation_id", "conv"},
                      {"request_id", "req-conv"},
                      {"mode", mode},
                      {"workspace_root", project_.string()},
                      {"base_url", provider_.base_url()}});
  }
  Json continue_tools() {
    return expect_ok(*host_, "agent_chat_continue_tools",
                     {{"conversation_id", "conv"}, {"base_url", provider_.base_url()}});
  }
  // The model's last request: the messages the model saw.
  Json last_sent() { return Json::parse(provider_.requests().back().body)["messages"]; }

  TempFolder folder_;
  std::filesystem::path project_;
  FakeProvider provider_;
  std::unique_ptr<HostProcess> host_;
};

}  // namespace zelk::testing
