#pragma once
// Log set-up. Lines go to standard output through write_line. The level filter is read
// from ZELK_LOG: a directive list such as "info" or "warn,zelk_core::service=debug"; a
// missing or unparsable value gives "info". NO_COLOR (non-empty) turns colours off.
//
// A line reads "2026-01-02T03:04:05.123456Z  INFO zelk_host: message e=...": the UTC time,
// the level, the target and the message, with any fields written by the caller as
// name=value after the message.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace zelk::runtime {

// Installs the process-wide log set-up. Safe to call more than once (later calls are no-ops).
// It also routes spdlog's default logger (spdlog::info and friends) through write_line.
void init_logging();

// The logger of one target ("zelk_host", "zelk_core::service", ...); created on first use
// with the level the filter gives that target.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

enum class LogLevel { Trace, Debug, Info, Warn, Error, Off };

// The level a directive list gives `target`. Directives are "level", "target" (everything
// for that target) or "target=level", comma-separated; a target directive also covers the
// targets below it ("zelk_core" covers "zelk_core::service") and the most specific one wins;
// a target no directive covers is Off unless a bare level is given. An unparsable list
// counts as "info".
LogLevel filter_level(std::string_view filter, std::string_view target);

// One log line without its "\n". Line breaks in the message are escaped so that a log line
// can never pass for a protocol line.
std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view target, std::string_view message, bool colour);

}  // namespace zelk::runtime
