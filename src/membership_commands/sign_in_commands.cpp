// The sign-in commands: password, API key, the browser callback's token, the browser sign-in
// address, the official API base, and applying the official provider on its own.
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "membership_commands/handlers.h"
#include "membership_commands/official_provider.h"
#include "membership_commands/sign_in.h"

namespace zelk::membership_commands {
namespace {

protocol::Answer answer_of(std::expected<nlohmann::json, std::string> outcome) {
  if (!outcome) return std::unexpected(protocol::Error(std::move(outcome.error())));
  return std::move(*outcome);
}

}  // namespace

protocol::Answer login_password(const nlohmann::json& args, AgentHostState& state) {
  return answer_of(login_with_password(args, state));
}

protocol::Answer login_api_key(const nlohmann::json& args, AgentHostState& state) {
  return answer_of(login_with_api_key(args, state));
}

// The browser callback's token (or code) is taken as it is, like a pasted key.
protocol::Answer oauth_complete(const nlohmann::json& args, AgentHostState& state) {
  auto token = json::arg_string_any(args, {"token", "access_token", "accessToken", "code"});
  if (!token) return std::unexpected(protocol::Error::invalid_argument("token required"));
  return answer_of(login_with_api_key(nlohmann::json{{"api_key", *token}}, state));
}

protocol::Answer oauth_start_url(const nlohmann::json& args, AgentHostState&) {
  return browser_sign_in_url(args);
}

protocol::Answer set_api_base(const nlohmann::json& args, AgentHostState& state) {
  return answer_of(set_membership_api_base(args, state));
}

protocol::Answer apply_official(const nlohmann::json&, AgentHostState& state) {
  return answer_of(apply_official_provider(state));
}

}  // namespace zelk::membership_commands
