#pragma once
// The start-up steps that build the shared states, in their fixed order.
#include <chrono>
#include <memory>

#include "core/terminal_event_task.h"

namespace zelk::host {

struct HostStates;

// The two consumers of the terminal events: the lifecycle recorder and the forwarder.
struct TerminalEventTasks {
  std::unique_ptr<core::TerminalEventTask> recorder;
  std::unique_ptr<core::TerminalEventTask> forwarder;

  // Waits, at most `grace`, for both to hand on what is left once the terminal service's
  // channel has closed, then stops them.
  void finish(std::chrono::milliseconds grace);
};

// Starts the recorder, then the forwarder; both see only events sent from now on.
TerminalEventTasks start_terminal_event_tasks(HostStates& states);

// Builds every shared state and restores what the data folder holds.
std::shared_ptr<HostStates> build_host_states();

// The first protocol line.
void announce_host_ready(HostStates& states);

}  // namespace zelk::host
