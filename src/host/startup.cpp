#include "host/startup.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "agent_state/state.h"
#include "core/lifecycle_recorder.h"
#include "core/service.h"
#include "core/terminal_event_forwarder.h"
#include "credentials/service.h"
#include "host/host_output.h"
#include "host/registration.h"
#include "host/stale_temp_files.h"
#include "host/store_init.h"
#include "membership/endpoints.h"
#include "runtime/files.h"
#include "runtime/limit_override.h"
#include "runtime/logging.h"
#include "services/host_services.h"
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

// The data folder is this host's alone while it runs (services/data_folder.h). The text a
// host that still finds it held logs where it would log why it could not use the folder.
std::optional<std::string> data_folder_in_use(services::HostServices& services) {
  const auto folder = services.data_dir();
  if (!folder) return folder.error();
  services::ClaimWait wait;
  wait.bound = std::chrono::duration_cast<std::chrono::milliseconds>(runtime::shortened_limit(
      services::kHolderWait, runtime::limit_override_from_env("ZELK_DATA_FOLDER_WAIT_MS")));
  wait.on_wait = [&](const std::string& holder) {
    runtime::logger("zelk_host")
        ->info("data folder in use by {}; waiting up to {} ms for it", holder, wait.bound.count());
  };
  services.keep_data_folder_claim(services::claim_data_folder(*folder, wait));
  if (auto held = services.data_dir(); !held) return held.error();
  return std::nullopt;
}

// The agent host state is built around the credential store; the store's folder (the data
// folder, or a private folder of this process after a fallback) becomes its state folder. A
// data folder another host holds is not tried.
std::shared_ptr<agent_state::AgentHostState> open_agent_state_at_start(
    services::HostServices& services, const std::optional<std::string>& in_use) {
  const std::filesystem::path folder = services.data_dir().value_or(std::filesystem::path());
  auto opened = credentials::open_credentials_service(folder, [&](const std::string& e) {
    runtime::logger("zelk_host")->warn("credential store open failed e={}", in_use.value_or(e));
  });
  if (!opened) throw credentials::NoCredentialStore(opened.error());
  services.attach_credentials(*opened);
  return std::make_shared<agent_state::AgentHostState>(std::move(*opened));
}

}  // namespace

std::unique_ptr<Host> build_host() {
  membership::load_endpoints_from_environment();
  auto host = std::make_unique<Host>();
  host->output = std::make_shared<HostOutput>();
  host->services = std::make_shared<services::HostServices>(resolve_data_dir());
  const auto in_use = data_folder_in_use(*host->services);
  host->core = std::make_shared<core::CoreService>(host->services);
  if (in_use) {
    // Memory only, as for a folder that cannot be used.
    runtime::logger("zelk_host")
        ->warn("sqlite init failed; continuing without persistence e={}", *in_use);
  } else {
    const std::filesystem::path folder = *host->services->data_dir();
    open_store_at_start(*host->core, folder);
    rehydrate_layouts_at_start(*host->core, folder);
  }
  // Before anything of this start writes: what a killed host left half-written goes.
  sweep_stale_temp_files_at_start(*host->core);
  host->agent = open_agent_state_at_start(*host->services, in_use);
  register_subsystems(*host);
  return host;
}

TerminalEventTasks start_terminal_event_tasks(Host& host) {
  TerminalEventTasks tasks;
  tasks.recorder = core::spawn_terminal_lifecycle_recorder(host.core);
  tasks.forwarder = core::start_terminal_event_forwarder(*host.core, host.output);
  return tasks;
}

TerminalEventTasks start_terminals(Host& host, const std::function<void()>& after_restore) {
  // Both listen before the first restored shell starts: one that ends at once still has
  // its end recorded and forwarded.
  TerminalEventTasks tasks = start_terminal_event_tasks(host);
  restore_terminals_at_start(*host.core);
  if (after_restore) after_restore();
  return tasks;
}

void TerminalEventTasks::finish(std::chrono::milliseconds grace) {
  if (recorder) recorder->finish(grace);
  if (forwarder) forwarder->finish(grace);
}

void announce_host_ready(Host& host) {
  nlohmann::json ready{{"app", "zelk-host"}, {"protocol", "zelk-host/1"}, {"version", kVersion}};
  // So a front end can tell the user at once that nothing of this run will be kept.
  if (!host.services->store()) ready["persistence"] = "memory-only";
  protocol::emit_event(*host.output, "host-ready", ready);
  runtime::logger("zelk_host")->info("zelk-host ready (JSON-RPC over stdin/stdout)");
}

}  // namespace zelk::host
