#pragma once
// Bringing back what the store holds when the host starts: the workspaces (a snapshot that
// no longer loads gives way to its last-known-good copy), the workspace that was active,
// and a fresh shell for every terminal that was meant to be running.
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "core/service.h"
#include "workspace/model.h"

namespace zelk::store {
class PersistenceStore;
}

namespace zelk::core {

// Loads every stored workspace into the manager, repairs each row whose snapshot does not
// load from its last-known-good copy, re-selects the stored active workspace, then attaches
// the store (from then on every change is saved). Answers how many workspaces came back.
// On an error nothing is loaded and the store stays detached.
Result<std::size_t> restore_workspaces_at_start(CoreService& service,
                                                std::shared_ptr<store::PersistenceStore> store);

// Every terminal surface of the workspace with its stored state.
using StoredTerminals = std::vector<std::pair<text::Uuid, workspace::TerminalSurfaceState>>;
Result<StoredTerminals> stored_terminals(CoreService& service, const text::Uuid& workspace_id);

// Starts a new shell for one stored terminal surface, seeded with its saved output. Answers
// true when it runs; false when the shell could not start, which leaves the surface Failed.
// The caller saves the workspace.
Result<bool> restart_stored_terminal(CoreService& service, const text::Uuid& workspace_id,
                                     const text::Uuid& surface,
                                     const workspace::TerminalSurfaceState& state);

// Starts a new shell in each terminal surface of the workspace that has no session and was
// not killed, seeded with its saved output. A shell that cannot start leaves its surface
// Failed and the next one is tried. Saves the workspace once at the end, also when no
// terminal needed a shell.
// Answers how many shells started.
Result<std::size_t> restore_terminal_sessions(CoreService& service, const text::Uuid& workspace);

}  // namespace zelk::core
