#pragma once
// A core service with a real store and a data folder for the session file, and helpers to
// plant and read that file.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/core_fixture.h"
#include "core/workspace_ops.h"
#include "session/snapshot_file.h"
#include "settings/ui_layout.h"
#include "support/host_folders.h"
#include "support/temp_folder.h"

namespace zelk::session::testing {

using nlohmann::json;

class SessionTest : public core::testing::CoreTest {
 protected:
  void SetUp() override { store_ = attach_store(); }

  std::filesystem::path dir() const { return data_.path() / "host"; }
  std::filesystem::path file() const { return snapshot_path(dir()); }

  void plant(const std::string& bytes) {
    std::filesystem::create_directories(dir());
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  void plant(const json& document) { plant(document.dump(2)); }
  std::string file_bytes() const { return zelk::testing::read_file_bytes(file()); }

  json chrome_record() { return settings::read_ui_layout(store_.get()); }
  void store_chrome(const json& value) {
    ASSERT_TRUE(settings::write_ui_layout(store_.get(), value));
  }

  std::string create(const std::string& name) {
    auto made = core::create_workspace(core(), name, std::nullopt);
    EXPECT_TRUE(made) << made.error();
    return made ? made->handle : "";
  }
  // The workspace as the session file would see it.
  json snapshot_of(const std::string& handle) {
    return core::snapshot_workspace_value(core(), handle);
  }
  std::string root_pane(const std::string& handle) {
    return "pane:" + snapshot_of(handle)["workspace"]["panes"][0]["id"].get<std::string>();
  }

  zelk::testing::TempFolder data_;
  std::shared_ptr<store::PersistenceStore> store_;
};

}  // namespace zelk::session::testing
