#pragma once
// Request arguments that describe a shell to start, shared by the commands that open
// terminals.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/spawn_spec.h"

namespace zelk::core {

// The string entries of the array under `key`, in order (others skipped); none when the
// key is missing or holds no array.
std::optional<std::vector<std::string>> arg_string_list(const nlohmann::json& args,
                                                        std::string_view key);

// `profile_id`/`profileId`, `executable`, `args`, `cwd`, `cols`, `rows`, and `shell` when
// `with_shell` is set.
core::SpawnInputs read_spawn_inputs(const nlohmann::json& args, bool with_shell);

}  // namespace zelk::core
