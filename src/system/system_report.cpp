/*
 * Builds the workspace tree and the host identity as JSON. The tree is read from the core on each
 * call, while the identity joins fixed fields with names chosen at compile time and an uptime
 * worked out from the services' start time.
 */
#include "system/system_report.h"

#include <nlohmann/json.hpp>

#include "core/workspace_ops.h"
#include "version.h"

namespace zelk::system {

// The preprocessor picks the name, so it tells what the host was built for, not what it detects at
// run time.
std::string_view host_platform_name() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#else
  return "unknown";
#endif
}

std::string_view host_arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  // The word size is tested too, because __riscv is also defined for 32-bit targets; those report
  // "unknown".
  return "riscv64";
#else
  return "unknown";
#endif
}

core::Result<nlohmann::json> build_system_tree(core::CoreService& service) {
  auto summaries = list_workspaces(service);
  if (!summaries) return std::unexpected(summaries.error());
  nlohmann::json workspaces = nlohmann::json::array();
  for (const auto& s : *summaries) {
    // An absent project path is written as null, so the key is present in every entry.
    nlohmann::json entry{
        {"active", s.active},
        {"handle", s.handle},
        {"layout", core::snapshot_workspace_value(service, s.handle)},
        {"name", s.name},
        {"project_path", s.project_path ? nlohmann::json(*s.project_path) : nlohmann::json()},
    };
    workspaces.push_back(std::move(entry));
  }
  return nlohmann::json{{"workspaces", std::move(workspaces)}};
}

nlohmann::json identify_host(core::CoreService& service) {
  // The steady clock keeps the uptime right when the wall clock is changed. The cast drops
  // fractions: 59.9 seconds reports 59.
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - service.services().started_at());
  return nlohmann::json{
      {"app", "zelk"},
      {"arch", host_arch_name()},
      {"pipe", "main"},
      {"platform", host_platform_name()},
      {"product_entry", "web+src-tauri"},
      {"protocol_version", "v2"},
      {"release_channel", "developer-preview"},
      {"uptime_seconds", uptime.count()},
      {"version", kVersion},
  };
}

}  // namespace zelk::system
