#pragma once
// What the wiring commands work on: the core service (workspaces, panes, terminals and the
// store), the host's event sink for notification events, the autonomy pipeline and the
// source of listening sockets. Built once at start-up.
#include <memory>
#include <optional>

#include "browser/surfaces.h"
#include "runtime/cancellation.h"
#include "wiring/autonomy.h"
#include "wiring/browser_pin.h"
#include "wiring/listen_ports.h"

namespace zelk::core {
class CoreService;
}
namespace zelk::protocol {
class EventSink;
}

namespace zelk::wiring {

struct WiringService {
  std::shared_ptr<core::CoreService> core;
  std::shared_ptr<protocol::EventSink> events;
  // The process's own pipeline unless a test gives its own.
  AutonomyPipeline* autonomy = &process_autonomy_pipeline();
  // Empty: the machine's own socket tables.
  ListeningSource listening;
  // The process's browser surfaces and pin unless a test gives its own.
  browser::BrowserSurfaces* browser_surfaces = &browser::process_browser_surfaces();
  BrowserPin* browser_pin = &process_browser_pin();
  // The host's stop: it ends the pauses of a browser program the front end runs, so a long
  // program never holds up the host's exit.
  std::optional<runtime::CancellationToken> stop;
};

}  // namespace zelk::wiring
