/*
 * Registers the run history and charters tables as two separately numbered entries under the one
 * name "orchestration".
 */
#include "orchestration/tables.h"

namespace zelk::orchestration {

namespace {

// IF NOT EXISTS leaves a table that is already there untouched, so a column added to this text
// would not reach it.
constexpr const char* kRunHistory = R"sql(
CREATE TABLE IF NOT EXISTS run_history (
  id TEXT PRIMARY KEY,
  charter TEXT,
  result_json TEXT,
  started_at TEXT NOT NULL,
  completed_at TEXT
);
)sql";

constexpr const char* kCharters = R"sql(
CREATE TABLE IF NOT EXISTS charters (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  goals_json TEXT NOT NULL,
  constraints_json TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql";

}  // namespace

void register_tables(store::SchemaRegistry& registry) {
  registry.add({"orchestration", 3, kRunHistory});
  registry.add({"orchestration", 4, kCharters});
}

}  // namespace zelk::orchestration
