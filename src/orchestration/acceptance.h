#pragma once
// A job's acceptance command: run with a deadline, judged by its exit code alone.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "orchestration/job_records.h"
#include "runtime/cancellation.h"

namespace zelk::orchestration {

inline constexpr std::chrono::seconds kVerifyTimeout{600};
inline constexpr std::size_t kVerifyTailLines = 20;

// Runs `/bin/sh -c command` in `cwd` joined onto `base` (the base itself when `cwd` is
// missing or blank), with /dev/null as input, in its own process group that is killed as a
// whole at the deadline or when `stop` fires (the host stopping), with whatever it started
// that left the group. Never fails: every problem is folded into the outcome.
VerifyOutcome run_verify_command(const std::string& base, const std::string& command,
                                 const std::optional<std::string>& cwd,
                                 std::chrono::nanoseconds deadline,
                                 const runtime::CancellationToken& stop = {});

// The last `kVerifyTailLines` lines of `output`, without carriage returns before line feeds.
std::string output_tail(std::string_view output);

std::string describe_acceptance_failure(bool child_finished, const std::string& stop_reason,
                                        const std::string& output_tail,
                                        std::optional<std::int32_t> exit_code);

}  // namespace zelk::orchestration
