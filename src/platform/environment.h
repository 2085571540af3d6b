#pragma once
// The environment a child program starts with.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zelk::platform {

// A change to the host's environment: a value sets the variable, none removes it.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

// The host's environment with `changes` applied in order, as NAME=VALUE texts. The host's
// variables keep their order; a variable that is set goes after them.
std::vector<std::string> child_environment(std::span<const EnvChange> changes);

}  // namespace zelk::platform
