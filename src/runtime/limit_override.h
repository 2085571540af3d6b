#pragma once
// Fixed time limits that tests shorten through an environment variable.
#include <chrono>
#include <optional>

namespace zelk::runtime {

// The variable as a whole number of milliseconds from 1 up; anything else gives none.
std::optional<std::chrono::milliseconds> limit_override_from_env(const char* name);

// The override can only shorten the limit, never lengthen it.
std::chrono::nanoseconds shortened_limit(std::chrono::nanoseconds limit,
                                         std::optional<std::chrono::milliseconds> override);

}  // namespace zelk::runtime
