#pragma once
// A workspace for the built-in tools: a fresh folder admitted by a real path policy in its
// strict mode, and helpers to write and read files in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "services/path_policy.h"
#include "support/host_folders.h"
#include "support/temp_folder.h"
#include "tools/builtin_call.h"
#include "tools/path_resolver.h"

namespace zelk::tools {

class BuiltinFixture : public ::testing::Test {
 protected:
  BuiltinFixture() {
    workspace_ = std::filesystem::canonical(temp_.path()) / "ws";
    std::filesystem::create_directories(workspace_);
    policy_.set_workspace_roots({workspace_.string()});
  }

  // A call in the workspace, or in none when `root` is false.
  BuiltinContext context(bool root = true) const {
    BuiltinContext context;
    if (root) context.workspace_root = workspace_.string();
    context.resolve_path = strict_path_resolver(policy_);
    context.list_workspaces = [] { return std::string("[]"); };
    return context;
  }

  std::filesystem::path path(const std::string& relative) const { return workspace_ / relative; }
  std::string shown(const std::string& relative) const { return path(relative).string(); }

  void write(const std::string& relative, const std::string& content) const {
    std::filesystem::create_directories(path(relative).parent_path());
    std::ofstream(path(relative), std::ios::binary | std::ios::trunc) << content;
  }
  std::string read(const std::string& relative) const {
    return zelk::testing::read_file_bytes(path(relative));
  }

  zelk::testing::TempFolder temp_;
  std::filesystem::path workspace_;
  services::PathPolicy policy_;
};

}  // namespace zelk::tools
