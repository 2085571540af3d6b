#pragma once
// Where the official services of the agent tools (images, speech, music, search) send their
// calls: the member's own token and the official chat base.
#include <optional>
#include <string>

namespace zelk::agent_state {

class AgentHostState;

struct OfficialTarget {
  std::string token;
  std::string base;  // trimmed; may end with "/"
};

// Only the member's token or official API key, never a third-party key stored beside them;
// a stored base only when it names the official cloud, else the built-in chat base. None
// without a token or with a blank one.
std::optional<OfficialTarget> official_cloud_target(agent_state::AgentHostState& state);

}  // namespace zelk::agent_state
