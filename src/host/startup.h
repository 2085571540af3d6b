#pragma once
// The start-up steps that build the host, in their fixed order.
#include <chrono>
#include <functional>
#include <memory>

#include "core/terminal_event_task.h"
#include "host/host.h"

namespace zelk::host {

// The two consumers of the terminal events: the lifecycle recorder and the forwarder.
struct TerminalEventTasks {
  std::unique_ptr<core::TerminalEventTask> recorder;
  std::unique_ptr<core::TerminalEventTask> forwarder;

  // Waits, at most `grace`, for both to hand on what is left once the terminal service's
  // channel has closed, then stops them.
  void finish(std::chrono::milliseconds grace);
};

// Starts the recorder, then the forwarder; both see only events sent from now on.
TerminalEventTasks start_terminal_event_tasks(Host& host);

// Builds the services and the core, restores the workspaces the data folder holds and applies
// its session file (their shells start in start_terminals), opens the agent host state with its
// credential store, then registers every subsystem's commands. Throws
// protocol::RegistrationError when two subsystems claim one command name,
// credentials::NoCredentialStore when no folder could hold the credential store.
std::unique_ptr<Host> build_host();

// Starts the recorder and the forwarder, then new shells for the restored terminals;
// `after_restore` (for tests) runs once those shells were started.
TerminalEventTasks start_terminals(Host& host, const std::function<void()>& after_restore = {});

// The first protocol line.
void announce_host_ready(Host& host);

}  // namespace zelk::host
