#include "turn/official_search.h"

namespace zelk::turn {

std::expected<std::string, std::string> official_web_search(std::string_view,
                                                            agent_state::AgentHostState&) {
  return std::unexpected(std::string("sign_in_required"));
}

}  // namespace zelk::turn
