#pragma once
// The handlers of the marker envelopes whose services live above the turn layer (or come
// later): start-up fills them in. An empty handler stands for a service this build does not
// have; its envelope is answered as not supported.
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/cancellation.h"
#include "tools/records.h"

namespace zelk::turn {

struct TurnEngineContext;

// One envelope handed to its handler. It was made by the invocation's own tool, parsed whole,
// and its marker is true.
struct EnvelopeCall {
  TurnEngineContext& turn;  // core service, agent host state, the request's event sink
  const tools::ToolInvocation& invocation;  // the tool, its conversation and workspace root
  std::string_view marker;
  std::string_view text;           // the envelope as the runner answered it, trimmed
  const nlohmann::json& envelope;  // the parsed envelope, an object
  // The call's arguments: the envelope's "args" (an empty object when absent); the MCP and
  // image handlers get them already completed from the envelope's other members.
  const nlohmann::json& args;
  // The stop of the turn the call runs for; a handler that starts child programs ends them
  // when it fires.
  std::optional<runtime::CancellationToken> cancel{};
};

// The handler's reply text, or its failure text. The dispatcher turns either into the tool
// result's output and success flag by the rules of the envelope's kind.
using EnvelopeHandler = std::function<std::expected<std::string, std::string>(const EnvelopeCall&)>;

struct EnvelopeHandlers {
  EnvelopeHandler host_tool;
  EnvelopeHandler browser;
  EnvelopeHandler desktop;
  EnvelopeHandler supervisor;
  EnvelopeHandler semantic;
  EnvelopeHandler judge;
  EnvelopeHandler lint;
  EnvelopeHandler pr_comment;
  EnvelopeHandler web_search;
  EnvelopeHandler subagent;
  EnvelopeHandler image;
  EnvelopeHandler music;
  EnvelopeHandler speech;
  EnvelopeHandler mcp;
};

// Takes the pre-mutation checkpoint of a conversation's task before a mutating tool runs:
// the tool's wire name, the conversation id and the workspace root. It decides itself
// whether the tool mutates and whether the checkpoint was already taken.
using CheckpointHook = std::function<void(std::string_view tool_name,
                                          const std::optional<std::string>& conversation_id,
                                          const std::optional<std::string>& workspace_root)>;

}  // namespace zelk::turn
