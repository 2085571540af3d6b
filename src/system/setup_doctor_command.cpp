/*
 * Gathers what the doctor needs from the host and builds its report on request. The probes are
 * captured once, when the command is registered, while workspaces and terminals are read from the
 * core on each call.
 */
#include "system/setup_doctor_command.h"

#include <nlohmann/json.hpp>

#include "core/service.h"
#include "core/terminal_status.h"
#include "core/workspace_ops.h"
#include "system/doctor.h"

namespace zelk::system {

using protocol::Answer;
namespace {

Answer system_setup_doctor(core::CoreService& core, const DoctorProbes& probes) {
  DoctorInputs inputs;
  inputs.agent_runner_status = probes.agent_runner_status;
  inputs.agent_runner_check = probes.agent_runner_check;
  inputs.desktop_cu_probe = probes.desktop_cu_probe;
  // A failed listing does not end the command: its text travels in the inputs and the report is
  // still built.
  if (auto workspaces = core::list_workspaces(core)) {
    std::vector<std::optional<std::string>> paths;
    // A workspace without a project folder still adds an empty entry, so the vector keeps one
    // entry per workspace.
    for (const auto& summary : *workspaces) paths.push_back(summary.project_path);
    inputs.workspace_project_paths = std::move(paths);
  } else {
    inputs.workspace_project_paths = std::unexpected(workspaces.error().text);
  }
  inputs.live_terminals = core::list_terminals(core).size();
  return build_setup_doctor_report(inputs);
}

}  // namespace

void add_setup_doctor_command(protocol::CommandTable& table,
                              const std::shared_ptr<core::CoreService>& core, DoctorProbes probes) {
  table.add("system_setup_doctor",
            [core, probes = std::move(probes)](const nlohmann::json&) -> Answer {
              return system_setup_doctor(*core, probes);
            });
}

}  // namespace zelk::system
