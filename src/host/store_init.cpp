#include "host/store_init.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/tables.h"
#include "core/workspace_restore.h"
#include "notifications/tables.h"
#include "orchestration/tables.h"
#include "runtime/files.h"
#include "runtime/logging.h"
#include "session/apply.h"
#include "session/members.h"
#include "store/store.h"
#include "text/utf8.h"

namespace zelk::host {

store::SchemaRegistry start_up_schema() {
  store::SchemaRegistry schema;
  core::register_tables(schema);
  orchestration::register_tables(schema);
  notifications::register_tables(schema);
  return schema;
}

core::Result<void> init_sqlite_store(core::CoreService& core,
                                     const std::filesystem::path& data_dir) {
  auto log = runtime::logger("zelk_host");
  if (auto made = runtime::create_private_dirs(data_dir); !made) {
    return std::unexpected(made.error());
  }
  // The folder holds the database and its side files; one left open to others from an
  // earlier version is closed at start.
  if (auto tightened = runtime::restrict_dir_to_owner(data_dir); !tightened) {
    log->warn("data folder permissions not tightened e={}", tightened.error());
  }
  auto opened = store::open_store(data_dir, start_up_schema());
  if (!opened) return std::unexpected(opened.error().to_string());
  // Restoring runs the migrations again and fails on its own if they are still broken;
  // a warning here keeps the first cause in the log.
  if (auto migrated = store::run_migrations(**opened); !migrated) {
    log->warn("sqlite migrate warning e={}", migrated.error().to_string());
  }
  auto restored = core::restore_workspaces_at_start(core, std::move(*opened));
  if (!restored) return std::unexpected(restored.error());
  log->info("sqlite ready data_dir={} restored={}", text::decode_utf8_lossy(data_dir.native()),
            *restored);
  return {};
}

void open_store_at_start(core::CoreService& core, const std::filesystem::path& data_dir) {
  if (auto ready = init_sqlite_store(core, data_dir); !ready) {
    runtime::logger("zelk_host")
        ->warn("sqlite init failed; continuing without persistence e={}", ready.error().text);
  }
}

void rehydrate_layouts_at_start(core::CoreService& core, const std::filesystem::path& data_dir) {
  auto log = runtime::logger("zelk_host");
  auto applied = session::apply_session_snapshot(core, data_dir, nlohmann::json::object());
  if (!applied) {
    log->warn("chrome session rehydrate skipped e={}", applied.error().text);
    return;
  }
  const auto restored = session::non_negative(session::member(*applied, "restored_layouts"));
  log->info("chrome session layouts rehydrated restored_layouts={}", restored.value_or(0));
}

void restore_terminals_at_start(core::CoreService& core) {
  std::vector<text::Uuid> ids;
  {
    auto manager = core.lock_workspace_manager();
    for (const workspace::Workspace* w : manager->workspaces()) ids.push_back(w->id);
  }
  std::size_t restored = 0;
  for (const auto& id : ids) {
    auto started = core::restore_terminal_sessions(core, id);
    if (!started) {
      // One workspace that cannot bring its terminals back keeps none of the others down.
      runtime::logger("zelk_host")
          ->warn("terminal session restore failed e={}", started.error().text);
      continue;
    }
    restored += *started;
  }
  runtime::logger("zelk_host")->info("terminal sessions restored restored_terminals={}", restored);
}

}  // namespace zelk::host
