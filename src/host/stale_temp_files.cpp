#include "host/stale_temp_files.h"

#include <spdlog/spdlog.h>

#include "core/service.h"
#include "core/workspace_ops.h"
#include "runtime/files.h"
#include "runtime/logging.h"
#include "runtime/temp_siblings.h"

namespace zelk::host {
namespace {

// The application folder is small and all ours: every folder the host writes lies within a
// few levels of it (host/credentials, canvases, sidecars/<tool>, ...).
constexpr int kOwnFolderDepth = 4;
constexpr std::size_t kOwnFolderEntries = 50'000;
// A project tree may be huge: the sweep looks at a bounded part of it (no .git, no
// node_modules, no links), so start-up stays quick whatever the user keeps there.
constexpr int kProjectDepth = 8;
constexpr std::size_t kProjectEntries = 50'000;

}  // namespace

std::size_t sweep_stale_temp_files_at_start(core::CoreService& core) {
  std::size_t own_budget = kOwnFolderEntries;
  std::size_t removed = runtime::sweep_stale_temp_siblings(
      runtime::app_data_dir(),
      {.max_depth = kOwnFolderDepth, .entry_budget = &own_budget, .legacy_names = true});
  std::size_t project_budget = kProjectEntries;
  if (auto workspaces = core::list_workspaces(core)) {
    for (const auto& workspace : *workspaces) {
      if (!workspace.project_path || workspace.project_path->empty()) continue;
      removed += runtime::sweep_stale_temp_siblings(
          *workspace.project_path, {.max_depth = kProjectDepth, .entry_budget = &project_budget});
    }
  }
  if (removed > 0) {
    runtime::logger("zelk_host")->info("removed {} stale temporary files", removed);
  }
  return removed;
}

}  // namespace zelk::host
