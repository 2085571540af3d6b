// provider_probe, credential_probe and ai_provider_test: one probe of a provider's model list.
#include "agent/handlers.h"
#include "agent/provider_probe.h"

namespace zelk::agent {

protocol::Answer probe_provider(const nlohmann::json& args, AgentContext& ctx) {
  return run_provider_probe(args, *ctx.state);
}

}  // namespace zelk::agent
