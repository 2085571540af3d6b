#pragma once
// The services behind the agent tools' marker envelopes, handed to the turn engine at
// start-up. A kind left without a handler is answered as not supported.
#include "turn/engine.h"

namespace zelk::host {

void install_envelope_handlers(turn::TurnHooks& hooks);

}  // namespace zelk::host
