#pragma once
// The prompt that asks for a hunk to be revised after a reviewer's feedback; no process runs.
#include <nlohmann/json_fwd.hpp>

#include "protocol/answer.h"

namespace zelk::git {

protocol::Answer build_revise_prompt(const nlohmann::json& args);

}  // namespace zelk::git
