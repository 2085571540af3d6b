#pragma once
// The desktop dispatcher over a core service with a real store and no X display, so the
// foreground reads as unknown and no input can reach a screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "core/service.h"
#include "desktop_cu/dispatcher.h"
#include "services/host_services.h"
#include "store/store.h"
#include "support/core_store.h"
#include "support/temp_folder.h"

namespace zelk::desktop_cu::testing {

using Json = nlohmann::json;

class DesktopCuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    ASSERT_TRUE(zelk::testing::attach_core_store(*services_, data_.path()));
  }

  std::expected<Json, std::string> run(std::string_view method, const Json& args = Json::object()) {
    auto outcome = handle_desktop_cu_request(*core_, method, args);
    if (!outcome) return std::unexpected(std::string("not mine"));
    return *outcome;
  }
  Json ok(std::string_view method, const Json& args = Json::object()) {
    auto outcome = run(method, args);
    EXPECT_TRUE(outcome) << method << " " << args.dump() << ": " << outcome.error();
    return outcome ? *outcome : Json();
  }
  std::string fails(std::string_view method, const Json& args = Json::object()) {
    auto outcome = run(method, args);
    EXPECT_FALSE(outcome) << method << " " << args.dump() << ": " << outcome->dump();
    return outcome ? "" : outcome.error();
  }

  // Writes the policy record as stored text, bypassing the methods' checks.
  void plant_policy(const std::string& text) {
    ASSERT_TRUE(core::set_app_state(*services_->store(), "desktop_cu_v1", text));
  }
  std::optional<std::string> stored(std::string_view key) {
    auto value = core::get_app_state(*services_->store(), key);
    return value ? *value : std::nullopt;
  }
  std::size_t receipt_count() { return ok("desktop_cu_audit", {{"limit", 100}})["count"]; }

  zelk::testing::TempFolder data_;
  std::shared_ptr<services::HostServices> services_ =
      std::make_shared<services::HostServices>(data_.path());
  std::shared_ptr<core::CoreService> core_ = std::make_shared<core::CoreService>(services_);
};

}  // namespace zelk::desktop_cu::testing
