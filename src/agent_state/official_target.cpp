#include "agent_state/official_target.h"

#include <span>
#include <string_view>

#include "agent_state/state.h"
#include "membership/endpoints.h"
#include "provider/kinds.h"
#include "text/utf8.h"

namespace zelk::agent_state {
namespace {

constexpr std::string_view kTokenIds[] = {"morvek_membership_token", "morvek_official_api_key"};
constexpr std::string_view kBaseIds[] = {"openai_base_url", "morvek_official_base_url"};

// The first of `ids` the store holds.
std::optional<std::string> first_held(credentials::CredentialStore& store,
                                      std::span<const std::string_view> ids) {
  for (std::string_view id : ids) {
    if (auto value = store.get_credential_secret(id)) return std::string(*value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<OfficialTarget> official_cloud_target(agent_state::AgentHostState& state) {
  auto store = state.lock_credentials();
  auto token = first_held(*store, kTokenIds);
  if (!token || text::trim_whitespace(*token).empty()) return std::nullopt;
  std::string base = membership::endpoints().official_chat_base();
  // A stored base counts only when it names the official cloud; otherwise the token would
  // go to whatever address was stored for another provider.
  if (auto stored = first_held(*store, kBaseIds);
      stored && provider::is_official_cloud_host(*stored)) {
    base = std::string(text::trim_whitespace(*stored));
  }
  return OfficialTarget{std::move(*token), std::move(base)};
}

}  // namespace zelk::agent_state
