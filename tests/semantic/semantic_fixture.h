/*
 * Gives semantic tests a complete setting: two temporary folders, one for the program's data and
 * one for a three-language project, with the services, core and runtime built over the first.
 * Tests send commands by name through ok or fails, which both go through run and hand back the
 * answer or the error text. No workspace exists until a test opens one.
 */
#pragma once
// A semantic runtime over a fresh data folder, a core service whose workspace list the
// commands read, and a small project to index.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/service.h"
#include "core/workspace_ops.h"
#include "semantic/commands.h"
#include "semantic/runtime.h"
#include "services/host_services.h"
#include "support/host_folders.h"
#include "support/temp_folder.h"

namespace zelk::semantic::testing {

using Json = nlohmann::json;
namespace fs = std::filesystem;

using zelk::testing::write_file_bytes;

class SemanticTest : public ::testing::Test {
 protected:
  SemanticTest() {
    write_file_bytes(project_ / "src" / "lib.rs",
                     "pub struct Ast {}\n\npub fn parse(input: &str) -> Ast {\n}\n");
    // A search for "parse" finds two functions, this one and parse in lib.rs; tests count on that
    // number.
    write_file_bytes(project_ / "tool.py", "def parse_args(argv):\n    pass\n");
    write_file_bytes(project_ / "main.go",
                     "func (r *Reader) Read() error {\n}\ntype Reader struct {\n");
  }

  // The first command's answer, or its error text.
  protocol::Answer run(std::string_view cmd, const Json& args) {
    auto answer = dispatch_semantic_command(*core_, *runtime_, cmd, args);
    // An empty result means the dispatcher does not know the command, so a mistyped name fails
    // with this text instead of crashing.
    if (!answer) return std::unexpected(protocol::Error("not mine"));
    return *answer;
  }
  Json ok(std::string_view cmd, const Json& args) {
    auto answer = run(cmd, args);
    EXPECT_TRUE(answer) << cmd << ": " << answer.error().text;
    return answer ? *answer : Json();
  }
  std::string fails(std::string_view cmd, const Json& args) {
    auto answer = run(cmd, args);
    EXPECT_FALSE(answer) << cmd << ": " << (answer ? answer->dump() : "");
    return answer ? "" : answer.error().text;
  }
  void open_workspace(std::optional<std::string> path) {
    ASSERT_TRUE(core::create_workspace(*core_, "p", std::move(path)));
    // The list of roots has to be refreshed after the workspace is created, so that commands see
    // it.
    core_->refresh_workspace_roots();
  }
  // A process started afresh over the same data folder.
  void restart() { runtime_ = std::make_shared<SemanticRuntime>(data_.path()); }

  std::string root() const { return project_.string(); }
  fs::path semantic_folder() const { return data_.path() / "semantic"; }

  // The folders come first because the members below are built from their paths, and they are
  // destroyed last.
  zelk::testing::TempFolder data_;
  zelk::testing::TempFolder work_;
  fs::path project_ = work_.path() / "demo";
  std::shared_ptr<services::HostServices> services_ =
      std::make_shared<services::HostServices>(data_.path());
  std::shared_ptr<core::CoreService> core_ = std::make_shared<core::CoreService>(services_);
  std::shared_ptr<SemanticRuntime> runtime_ = std::make_shared<SemanticRuntime>(data_.path());
};

}  // namespace zelk::semantic::testing
