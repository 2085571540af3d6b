#pragma once
// What a waiting push shows the user: the URL git would push to, so an approval of "origin"
// is an approval of the place a rewrite rule (insteadOf, pushInsteadOf) leads it to.
#include <optional>
#include <string>

#include "runtime/cancellation.h"
#include "tools/records.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::turn {

// For a "zelk_git_push" call: the push URL of its remote ("origin" when it names none),
// resolved by git as a read in the call's workspace root once that root passes the workspace
// roots. None for another tool, a root that does not pass, or a run that fails.
std::optional<std::string> push_url_for_approval(
    core::CoreService& core, const tools::ToolInvocation& invocation,
    const std::optional<runtime::CancellationToken>& cancel);

}  // namespace zelk::turn
