#pragma once
// The marker envelope of an executed tool call handed to the service that owns it, and the
// service's answer shaped into the tool result the model sees.
#include <optional>
#include <string_view>

#include "runtime/cancellation.h"
#include "tools/records.h"
#include "turn/engine.h"

namespace zelk::turn {

// Routes by the invocation's own tool only: a tool the runner runs itself is never routed,
// whatever its output says. `envelope` is the unmasked envelope the runner built from the
// approved arguments; it is routed when it is one whole JSON object with the tool's marker
// true, and the handler's reply, masked for secrets like any tool output, is never routed
// again. The envelope is never cut, however long the arguments: the service answers within
// its own limits. One that is not such an object ends as a failed result ("error: malformed
// envelope `<marker>`"); a tool whose own checks failed keeps its failure.
// A kind without a handler answers {"envelope":"<marker>","error":"not_supported","ok":false}
// with success false. The ask-user envelope passes through unmasked, cut to the cap, for the
// turn to deal with: it holds nothing but the model's own question. `cancel` goes to the
// handler with the call.
void route_envelope(TurnEngineContext& ctx, const tools::ToolInvocation& invocation,
                    std::string_view envelope, tools::ToolResult& result,
                    const std::optional<runtime::CancellationToken>& cancel = std::nullopt);

}  // namespace zelk::turn
