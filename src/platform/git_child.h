#pragma once
// The one way the host starts git. Every run reads its pathspecs literally: a path handed to
// git names that one file, never a pattern ("*", "[ab].txt") nor magic (":/", ":(top)") that
// reaches past the working folder. No run of the host asks git for a pattern; one that did
// would have to say so at its call.
#include <chrono>
#include <expected>
#include <string>

#include "platform/child_process.h"
#include "platform/process_runner.h"

namespace zelk::platform {

// run_process for a git request (its program may be a test's stand-in).
std::expected<ProcessOutput, std::string> run_git_process(ProcessRequest request);

// run_child for a git spec.
std::expected<ChildRun, ChildError> run_git_child(
    ChildSpec spec, const CaptureLimits& limits, std::chrono::steady_clock::time_point deadline,
    const runtime::CancellationToken* cancel = nullptr);

}  // namespace zelk::platform
