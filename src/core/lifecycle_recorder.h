#pragma once
// Keeping the stored terminal state in step with the terminal service: the recorder writes
// each shell's exit into its surface and saves the workspace; resizes are saved once the
// user has stopped resizing for a moment.
#include <chrono>
#include <functional>
#include <memory>

#include "core/service.h"
#include "core/terminal_event_task.h"
#include "terminal/events.h"

namespace zelk::core {

// An exit event becomes the surface's status (Failed after an error or an unexpected
// non-zero exit code, else Exited), exit code and error, and the workspace is saved.
// Output events, exits of surfaces no workspace holds, and the exit of a session that is no
// longer its surface's (a restart already replaced it) change nothing.
Result<void> apply_lifecycle_event(CoreService& service, const terminal::TerminalEvent& event);

// Schedules the save of a workspace one quiet period after its latest terminal resize.
// Without a store nothing is scheduled.
Result<void> record_terminal_resize(CoreService& service, const text::Uuid& workspace);

// Called with each event the recorder takes, before it is applied (tests hold it there).
using RecorderHook = std::function<void(const terminal::TerminalEvent&)>;

// Starts the recorder on its own thread, subscribed from this call on to the exits alone,
// so that no amount of output makes it lose one. Exits taken together are saved together,
// once per workspace. It holds the service weakly, keeping it alive only until the exits it
// has taken are saved; it ends with the terminal service's channel.
std::unique_ptr<TerminalEventTask> spawn_terminal_lifecycle_recorder(
    const std::shared_ptr<CoreService>& service, RecorderHook on_taken = {});

}  // namespace zelk::core
