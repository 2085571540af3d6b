#pragma once
// Log set-up. Lines go to standard output through write_line. The level filter is read
// from ZELK_LOG: a directive list such as "info" or "warn,zelk_core::service=debug"; a
// missing or unparsable value gives "info". NO_COLOR (non-empty) turns colours off.
#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}

namespace zelk::runtime {

// Installs the process-wide log set-up. Safe to call more than once (later calls are no-ops).
void init_logging();

// The logger of one target ("zelk_host", "zelk_core::service", ...); created on first use
// with the level the filter gives that target.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace zelk::runtime
