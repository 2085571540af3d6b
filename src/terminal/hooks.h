#pragma once
// Test seams: the points where concurrent requests on one surface can interleave, so that a
// test can hold one request there while another runs. An unset hook costs a null check.
#include <functional>

#include "text/uuid.h"

namespace zelk::terminal {

struct TerminalHooks {
  using Hook = std::function<void(const text::Uuid& surface)>;
  // A shell has started for the surface; its session is not registered yet.
  Hook before_register;
  // The surface's new session is registered and its actor runs; the start is not answered.
  Hook after_register;
  // A stop was queued for the surface's session and is about to wait for the answer.
  Hook stop_queued;
  // The session's actor has taken its last command and is about to close its queue.
  Hook queue_closing;
  // The session's actor has answered a write or resize and not yet begun the next one.
  Hook command_done;
};

}  // namespace zelk::terminal
