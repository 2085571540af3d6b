#pragma once
// The start-up steps that bring back what the data folder holds: the SQLite store with
// the workspaces saved in it, the layouts of the session file, then a fresh shell for each
// of their terminals.
#include <filesystem>

#include "core/service.h"
#include "store/schema.h"

namespace zelk::host {

// Every subsystem's start-up tables: the schema the store is opened with.
store::SchemaRegistry start_up_schema();

// Creates the data folder, opens "zelk.db" in it, brings the schema up to date, restores
// the stored workspaces and attaches the store to the core service. Answers the error text
// when the store cannot be used; the host then runs without persistence.
core::Result<void> init_sqlite_store(core::CoreService& core,
                                     const std::filesystem::path& data_dir);

// init_sqlite_store, with a warning when the host goes on without persistence.
void open_store_at_start(core::CoreService& core, const std::filesystem::path& data_dir);

// Applies the session file in `data_dir` (chrome record, richer saved layouts, the saved
// active workspace) and logs how many layouts came back; a file that cannot be applied is
// one warning and start-up goes on.
void rehydrate_layouts_at_start(core::CoreService& core, const std::filesystem::path& data_dir);

// Starts new shells for the restored terminals, one workspace after the other, and logs
// how many started. A workspace that fails is logged and the round goes on with the next
// (the front end can still ensure a shell for it).
void restore_terminals_at_start(core::CoreService& core);

}  // namespace zelk::host
