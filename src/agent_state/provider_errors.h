#pragma once
// What a user is told when a model provider refuses a turn.
#include <optional>
#include <string>
#include <string_view>

namespace zelk::agent_state {

struct ProviderErrorExplanation {
  std::string message;
  // "quota_exhausted", "rate_limited", "auth_failed" or "forbidden"; none for other errors.
  std::optional<std::string> error_class;
};

// Classifies by plain substrings of the ASCII lower-cased text, first class first; a
// classified error gets its fixed advice before the original text.
ProviderErrorExplanation explain_provider_error(std::string_view error);

}  // namespace zelk::agent_state
