#pragma once
// The start-up steps that build the shared states, in their fixed order.
#include <memory>

namespace zelk::host {

struct HostStates;

// Builds every shared state and restores what the data folder holds.
std::shared_ptr<HostStates> build_host_states();

// The first protocol line.
void announce_host_ready(HostStates& states);

}  // namespace zelk::host
