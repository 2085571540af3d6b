#pragma once
// What the tool runner's built-in tools are handed by every caller of the envelope
// dispatcher: the path check and the workspace list, both over the core service.
#include <expected>
#include <string>

#include "prompt/git_runs.h"
#include "tools/builtin_call.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::turn {

// Refreshes the path policy's roots, then answers as tools::check_tool_path: the canonical
// path when it lies under one of them (and for a write, outside every git folder), else the
// refusal. With no root at all nothing passes: an agent's tools never roam the disk unfenced.
std::expected<std::string, std::string> check_path_in_workspace_roots(core::CoreService& core,
                                                                      const std::string& path,
                                                                      bool for_write);

// The workspace summaries as pretty-printed JSON (two-space indent), or the listing's error.
std::expected<std::string, std::string> render_workspace_list_json(core::CoreService& core);

// The two above bound to `core`, which must outlive them.
tools::ResolvePath workspace_path_check(core::CoreService& core);
tools::ListWorkspaces workspace_lister(core::CoreService& core);
// The root check of the prompt's git runs: the same roots, strictly.
prompt::PromptRootCheck workspace_root_check(core::CoreService& core);

}  // namespace zelk::turn
