#pragma once
// The environment doctor: a report on whether this machine is ready for work (workspaces,
// command-line tools, a provider key, the agent runner, terminals, desktop control).
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zelk::system {

using AgentRunnerCheck = std::function<std::expected<void, std::string>(
    const std::string& binary, std::chrono::milliseconds timeout)>;

// What the doctor learns from the rest of the host; the tools and the environment it
// probes itself.
struct DoctorInputs {
  // The project folder of every workspace (none for a workspace without one), or the
  // error of listing them, which reads as no workspace.
  std::expected<std::vector<std::optional<std::string>>, std::string> workspace_project_paths{};
  std::size_t live_terminals = 0;
  // The isolated agent runner's status object ({"available": bool, "binary": text}),
  // located afresh; unset means no runner.
  std::function<nlohmann::json()> agent_runner_status;
  // Whether the program the status names answers as the runner does (the reason when it
  // does not), bounded by `probe_timeout`; unset: not checked.
  AgentRunnerCheck agent_runner_check;
  // The desktop computer-use dispatcher's answer to "desktop_cu_probe": none when it does
  // not handle the command, an error text that fails the whole report. Unset: not handled.
  std::function<std::optional<std::expected<nlohmann::json, std::string>>()> desktop_cu_probe;
  // Each tool probe is killed after this long and then counts as missing, so one hanging
  // program never hangs the report.
  std::chrono::milliseconds probe_timeout = std::chrono::seconds(10);
};

// What start-up hands the doctor from subsystems above it: the runner's status, located
// afresh on each report, with its check, and the desktop dispatcher's probe.
struct DoctorProbes {
  std::function<nlohmann::json()> agent_runner_status;
  AgentRunnerCheck agent_runner_check;
  std::function<std::optional<std::expected<nlohmann::json, std::string>>()> desktop_cu_probe;
};

// The report for system_setup_doctor, or the desktop probe's error text.
std::expected<nlohmann::json, std::string> build_setup_doctor_report(const DoctorInputs& inputs);

}  // namespace zelk::system
