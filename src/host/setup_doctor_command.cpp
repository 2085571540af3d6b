/*
 * Gathers the workspaces' project paths and the number of live terminals from the core, then lets
 * build_setup_doctor_report turn them into the answer.
 */
#include "host/setup_doctor_command.h"

#include <nlohmann/json.hpp>

#include "core/terminal_status.h"
#include "core/workspace_ops.h"
#include "host/doctor.h"
#include "host/host_states.h"

namespace zelk::host {
namespace {

Answer system_setup_doctor(const nlohmann::json&, HostStates& states) {
  DoctorInputs inputs;
  if (auto workspaces = core::list_workspaces(*states.core)) {
    std::vector<std::optional<std::string>> paths;
    for (const auto& summary : *workspaces) paths.push_back(summary.project_path);
    inputs.workspace_project_paths = std::move(paths);
  } else {
    // A failed listing does not end the command: its error takes the place of the paths, and the
    // report is still built with the terminal count.
    inputs.workspace_project_paths = std::unexpected(workspaces.error());
  }
  inputs.live_terminals = core::list_terminals(*states.core).size();
  return build_setup_doctor_report(inputs);
}

}  // namespace

void add_setup_doctor_command(std::unordered_map<std::string_view, CoreHandler>& table) {
  table.emplace("system_setup_doctor", system_setup_doctor);
}

}  // namespace zelk::host
