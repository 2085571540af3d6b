#pragma once
// The files a model's unified diff would touch, read the way git apply may read them, so the
// git folder rule judges every one before git apply sees the diff.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/builtin_call.h"

namespace zelk::tools {

// Every name a diff gives a file: both sides of "diff --git", "---" and "+++" lines (each as
// written and without its first name, as -p1 strips it), and "rename"/"copy" "from"/"to"
// lines. "/dev/null" is none. A name may be listed more than once.
std::vector<std::string> diff_named_paths(std::string_view diff);

// The refusal when a name of the diff in `args` lies inside a git folder of the call's
// folder; none when there is none, or no diff or folder to judge (the tool says so itself).
std::optional<std::string> refuse_diff_into_git_folders(const nlohmann::json& args,
                                                        const BuiltinContext& context);

}  // namespace zelk::tools
