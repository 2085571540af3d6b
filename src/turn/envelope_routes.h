#pragma once
// The marker envelope of an executed tool call handed to the service that owns it, and the
// service's answer shaped into the tool result the model sees.
#include <optional>

#include "runtime/cancellation.h"
#include "tools/records.h"
#include "turn/engine.h"

namespace zelk::turn {

// Routes by the invocation's own tool only: a tool the runner runs itself is never routed,
// whatever its output says. The output of an envelope tool is routed when it is one whole
// JSON object with the tool's marker true, and the handler's reply is never routed again.
// An envelope tool whose successful output is not such an object ends as a failed result
// ("error: malformed envelope `<marker>`"); a tool whose own checks failed keeps its failure.
// A kind without a handler answers {"envelope":"<marker>","error":"not_supported","ok":false}
// with success false. The ask-user envelope passes through for the turn to deal with.
// `cancel` goes to the handler with the call.
void route_envelope(TurnEngineContext& ctx, const tools::ToolInvocation& invocation,
                    tools::ToolResult& result,
                    const std::optional<runtime::CancellationToken>& cancel = std::nullopt);

}  // namespace zelk::turn
