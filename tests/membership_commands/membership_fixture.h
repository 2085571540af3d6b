/*
 * Gives each test its own loopback servers, temporary folder and host state, and lets it run
 * commands by name. A call goes through dispatch, and ok or error then unwraps the answer and
 * records a test failure when it is of the other kind. The store helpers work on the same
 * credential store as the commands, so a test can prepare entries beforehand and inspect them
 * afterwards.
 */
#pragma once
// A membership stop over a fresh credential store, with the maker's cloud and site on
// loopback servers (installed as the endpoints in use before the state is built).
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "agent_state/state.h"
#include "membership/endpoints_guard.h"
#include "membership_commands/dispatcher.h"
#include "support/fake_cloud.h"
#include "support/loopback_services.h"
#include "support/temp_folder.h"

namespace zelk::membership_commands {

using Json = nlohmann::json;

class MembershipFixture : public ::testing::Test {
 protected:
  testing::FakeProvider& cloud() { return services_.cloud(); }
  std::string cloud_base() { return cloud().base_url(); }

  // The answer has two layers: an empty optional means the dispatcher declined the command name,
  // while a filled one holds either the result or an error.
  std::optional<protocol::Answer> dispatch(std::string_view cmd, const Json& args = nullptr) {
    return dispatch_membership_command(cmd, args, *state_);
  }
  // A declined or failed command is recorded as a test failure and gives a null Json, so the test
  // goes on after it.
  Json ok(std::string_view cmd, const Json& args = nullptr) {
    auto answer = dispatch(cmd, args);
    if (!answer) {
      ADD_FAILURE() << cmd << " was declined";
      return Json();
    }
    // The streamed text is evaluated only when the expectation fails, so error() is not read on a
    // successful answer.
    EXPECT_TRUE(answer->has_value()) << cmd << " " << args << " -> " << answer->error().text;
    return answer->has_value() ? **answer : Json();
  }
  std::string error(std::string_view cmd, const Json& args = nullptr) {
    auto answer = dispatch(cmd, args);
    if (!answer) {
      ADD_FAILURE() << cmd << " was declined";
      return "";
    }
    EXPECT_FALSE(answer->has_value()) << cmd << " " << args << " -> " << **answer;
    return answer->has_value() ? "" : answer->error().text;
  }

  std::optional<std::string> stored(std::string_view id) {
    // The guard is a temporary that ends with this statement, so no lock is held when the test
    // next runs a command. A failed read gives nullopt just as a missing entry does.
    auto secret = state_->lock_credentials()->get_credential_secret(id);
    if (!secret) return std::nullopt;
    return *secret;
  }
  void store(std::string_view id, std::string_view value) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(state_->lock_credentials()->put_credential(id, credentials::CredentialKind::generic,
                                                           "test", value));
  }
  std::size_t stored_count() { return state_->lock_credentials()->list_credential_refs().size(); }

  // The order of these members matters: the endpoints come from the servers, and the state is
  // opened inside the folder while those endpoints are installed. Destruction runs in reverse, so
  // the state goes before all three.
  testing::LoopbackServices services_{testing::Service::cloud_api, testing::Service::site};
  membership::EndpointsGuard endpoints_{services_.endpoints()};
  testing::TempFolder folder_;
  std::shared_ptr<agent_state::AgentHostState> state_ =
      agent_state::open_agent_host_state(folder_.path() / "credentials").value();
  testing::CloudMember member_;
};

}  // namespace zelk::membership_commands
