#include "host/envelope_handlers.h"

#include "host_tools/dispatcher.h"

namespace zelk::host {
namespace {

std::expected<std::string, std::string> run_host_tool(const turn::EnvelopeCall& call) {
  host_tools::HostToolContext context{
      *call.turn.core, *call.turn.state, call.invocation.conversation_id,
      call.invocation.workspace_root, call.turn.state->tool_runner->options().exec_timeout};
  return host_tools::dispatch_host_tool_call(call.invocation.tool_name, std::string(call.text),
                                             context);
}

}  // namespace

void install_envelope_handlers(turn::TurnHooks& hooks) {
  hooks.envelopes.host_tool = run_host_tool;
}

}  // namespace zelk::host
