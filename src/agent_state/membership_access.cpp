/*
 * Looks up the token and the scheme id in the credential store. The scheme lookup asks process
 * memory first and touches the store only when that text is blank.
 */
#include "agent_state/membership_access.h"

#include "membership/credential_ids.h"
#include "membership/schemes.h"
#include "text/utf8.h"

namespace zelk::agent_state {

std::optional<std::string> membership_token(AgentHostState& state) {
  auto token = state.lock_credentials()->get_credential_secret(membership::kMembershipToken.id);
  if (!token) return std::nullopt;
  return std::move(*token);
}

std::string selected_scheme_id(AgentHostState& state) {
  const std::string held = state.membership.selected_scheme_text();
  if (auto trimmed = text::trim_whitespace(held); !trimmed.empty()) return std::string(trimmed);
  // The lock is a temporary that ends with this statement, so the trimming below runs without it.
  auto stored = state.lock_credentials()->get_credential_secret(membership::kSelectedScheme.id);
  if (stored) {
    if (auto trimmed = text::trim_whitespace(*stored); !trimmed.empty()) {
      return std::string(trimmed);
    }
  }
  return std::string(membership::kDefaultSchemeId);
}

}  // namespace zelk::agent_state
