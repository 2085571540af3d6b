#pragma once
// The services behind the agent tools' marker envelopes, handed to the turn engine at
// start-up. A kind left without a handler is answered as not supported.
#include <memory>

#include "semantic/runtime.h"
#include "turn/engine.h"

namespace zelk::tasks {
struct TaskRegistry;
}

namespace zelk::host {

// `task_registry`: the run's agent tasks, for the task timeline tool (may be null).
void install_envelope_handlers(turn::TurnHooks& hooks,
                               tasks::TaskRegistry* task_registry = nullptr);

// The semantic tools run on the runtime the front-end commands share.
void install_semantic_handler(turn::TurnHooks& hooks,
                              std::shared_ptr<semantic::SemanticRuntime> runtime);

}  // namespace zelk::host
