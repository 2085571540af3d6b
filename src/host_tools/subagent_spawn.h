#pragma once
// zelk_spawn_subagent: one child agent turn in a new conversation, run through the turn
// engine's nested job on the parent's own route and within the parent's permissions.
#include <optional>
#include <string>
#include <string_view>

#include "host_tools/reply.h"

namespace zelk::turn {
struct TurnEngineContext;
}

namespace zelk::host_tools {

struct SubagentCall {
  std::string_view envelope_text;
  std::optional<std::string> parent_conversation_id;
  // The calling invocation's own folder: the child's when neither the envelope nor the
  // parent conversation names one.
  std::optional<std::string> invocation_root;
};

// The reply as compact JSON text, or the refusal of a malformed envelope. The envelope's
// provider and base URL are ignored: a model must not steer the user's key elsewhere.
HostToolReply spawn_subagent(turn::TurnEngineContext& ctx, const SubagentCall& call);

}  // namespace zelk::host_tools
