/*
 * Reads the override from the environment and applies it to a given limit, leaving both the
 * parsing and the shortening to the shared limit helpers.
 */
#include "host/exec_timeout.h"

#include "runtime/limit_override.h"

namespace zelk::host {

std::optional<std::chrono::milliseconds> terminal_exec_timeout_override() {
  return runtime::limit_override_from_env("ZELK_TERMINAL_EXEC_TIMEOUT_MS");
}

std::chrono::nanoseconds terminal_exec_timeout(std::chrono::nanoseconds limit,
                                               std::optional<std::chrono::milliseconds> override) {
  return runtime::shortened_limit(limit, override);
}

}  // namespace zelk::host
