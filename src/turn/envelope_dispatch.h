#pragma once
// Carries out one approved tool call: the tool runner executes it, and the marker envelope
// of a tool the runner does not run itself goes to the service that owns it. The turn's tool
// batch, the continuation after approvals and the approval commands all go through here.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/cancellation.h"
#include "turn/engine.h"

namespace zelk::turn {

struct EnvelopeDispatchOptions {
  // The approval and execution commands ask for a checkpoint before a mutating tool runs;
  // the turn and the continuation do not.
  bool checkpoint_before_mutation = false;
  // The stop of the turn (or of the host) the call runs for: firing it ends every child
  // program the call started, in the runner or in the service behind its envelope.
  std::optional<runtime::CancellationToken> cancel{};
};

// The tool result as a JSON object {"tool_call_id", "output", "success"}. A tool's own
// failure is a result with success false; the error text is kept for a call the runner
// refuses to execute (not approved, unknown id).
std::expected<nlohmann::json, std::string> dispatch_tool_envelope(
    TurnEngineContext& ctx, std::string_view invocation_id,
    const EnvelopeDispatchOptions& options = {});

}  // namespace zelk::turn
