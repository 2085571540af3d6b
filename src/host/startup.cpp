#include "host/startup.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "core/lifecycle_recorder.h"
#include "host/host_states.h"
#include "host/store_init.h"
#include "host/terminal_event_forwarder.h"
#include "runtime/files.h"
#include "runtime/logging.h"
#include "version.h"

namespace zelk::host {
namespace {

std::filesystem::path resolve_data_dir() {
  // A creation failure is ignored here: the store reports it and the host runs without
  // persistence. Moving to a temporary folder instead would quietly keep the user's
  // workspaces where the next start may not find them.
  std::filesystem::path dir = runtime::host_data_dir();
  (void)runtime::create_private_dirs(dir);
  return dir;
}

}  // namespace

std::shared_ptr<HostStates> build_host_states() {
  auto states = std::make_shared<HostStates>();
  states->core = std::make_shared<core::CoreService>();
  states->output = std::make_shared<HostOutput>();
  states->data_dir = resolve_data_dir();
  open_store_at_start(*states->core, states->data_dir);
  restore_terminals_at_start(*states->core);
  return states;
}

TerminalEventTasks start_terminal_event_tasks(HostStates& states) {
  TerminalEventTasks tasks;
  tasks.recorder = core::spawn_terminal_lifecycle_recorder(states.core);
  tasks.forwarder = start_terminal_event_forwarder(*states.core, states.output);
  return tasks;
}

void TerminalEventTasks::finish(std::chrono::milliseconds grace) {
  if (recorder) recorder->finish(grace);
  if (forwarder) forwarder->finish(grace);
}

void announce_host_ready(HostStates& states) {
  emit_event(
      *states.output, "host-ready",
      nlohmann::json{{"app", "zelk-host"}, {"protocol", "zelk-host/1"}, {"version", kVersion}});
  runtime::logger("zelk_host")->info("zelk-host ready (JSON-RPC over stdin/stdout)");
}

}  // namespace zelk::host
