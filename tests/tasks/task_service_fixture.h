#pragma once
// A task service over a real store in a temporary folder, as start-up builds it, and a way
// to start "the next run": a fresh registry over the same store.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/service.h"
#include "protocol/answer.h"
#include "services/host_services.h"
#include "services/path_policy.h"
#include "store/store.h"
#include "support/temp_folder.h"
#include "tasks/service.h"

namespace zelk::tasks::testing {

class TaskServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open_store(data_.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    services_->attach_store(*opened);
  }

  // The result of a command that must succeed.
  nlohmann::json ok(protocol::Answer answer) {
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : nlohmann::json();
  }

  // The registry of a restarted host: empty and not yet loaded.
  void restart() { service_ = std::make_unique<TaskService>(core_); }

  // Makes `folder` the one workspace root of the path policy: a task's root must lie inside
  // one.
  void open_workspace(const std::filesystem::path& folder) {
    services_->path_policy().set_workspace_roots({folder.string()});
  }

  store::PersistenceStore* store() { return services_->store().get(); }
  TaskService& service() { return *service_; }

  // A stored task bound to `conversation`, written as a stopped host would find it.
  AgentTask plant(const std::string& root, std::optional<std::string> conversation,
                  std::string updated_at = "2026-01-01T00:00:00+00:00") {
    AgentTask task = new_agent_task("planted", root);
    task.conversation_id = std::move(conversation);
    task.updated_at = std::move(updated_at);
    EXPECT_TRUE(save_task(store(), task));
    return task;
  }

  zelk::testing::TempFolder data_;
  std::shared_ptr<services::HostServices> services_ =
      std::make_shared<services::HostServices>(data_.path());
  std::shared_ptr<core::CoreService> core_ = std::make_shared<core::CoreService>(services_);
  std::unique_ptr<TaskService> service_ = std::make_unique<TaskService>(core_);
};

}  // namespace zelk::tasks::testing
