#pragma once
// The four semantic commands. Each takes the request's arguments; the root is the first
// text under workspace_root, workspaceRoot, root or path, else the active workspace's
// project folder.
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "protocol/answer.h"
#include "semantic/runtime.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::semantic {

protocol::Result<std::string> resolve_semantic_root(core::CoreService& core,
                                                    const nlohmann::json& args);

protocol::Answer build_semantic_index(core::CoreService& core, SemanticRuntime& runtime,
                                      const nlohmann::json& args);
protocol::Answer report_semantic_index_status(core::CoreService& core, SemanticRuntime& runtime,
                                              const nlohmann::json& args);
protocol::Answer run_semantic_search(core::CoreService& core, SemanticRuntime& runtime,
                                     const nlohmann::json& args);
protocol::Answer run_semantic_related(core::CoreService& core, SemanticRuntime& runtime,
                                      const nlohmann::json& args);

// The cached index of `root`, else its file, else a fresh build.
protocol::Result<IndexPtr> load_semantic_index(core::CoreService& core, SemanticRuntime& runtime,
                                               const std::string& root);

}  // namespace zelk::semantic
