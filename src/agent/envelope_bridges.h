#pragma once
// The envelope bridges: the browser, desktop computer-use and supervisor tools are answered
// by the tool runner with an envelope that names the real operation; a bridge performs it
// and returns the text that replaces the tool's output. A bridge never fails: a failure is a
// returned text beginning with "error: ".
#include <string>
#include <string_view>

#include "runtime/cancellation.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::agent {

// Each bridge acts only on an output of an invocation of one of its own tools (`tool_name`
// is the invocation's tool), and only when the whole output is its envelope with the marker
// true; any other output comes back as it came.
// `cancel` (the turn's stop) ends a browser program's pauses.
std::string forward_browser_call(std::string_view tool_name, const std::string& output,
                                 const runtime::CancellationToken* cancel = nullptr);
std::string forward_desktop_cu_call(core::CoreService& core, std::string_view tool_name,
                                    const std::string& output);
std::string forward_supervisor_call(core::CoreService& core, std::string_view tool_name,
                                    const std::string& output);

}  // namespace zelk::agent
