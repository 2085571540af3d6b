#pragma once
// Agent tasks, one row each, the whole task in `body`. Every operation runs on a
// connection its caller has locked (lock_store_connection) and creates the table first
// when it is missing.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"
#include "store/sqlite.h"

namespace zelk::tasks {

struct AgentTaskRow {
  std::string id;
  std::string title;
  std::string primary_root;
  nlohmann::json body;  // null when the stored text is not JSON
  std::string created_at;
  std::string updated_at;
};

// At most `limit` rows (a negative limit means all), most recently updated first. One
// unreadable row fails the whole list.
store::Result<std::vector<AgentTaskRow>> list_agent_tasks(store::Connection& conn,
                                                          std::int64_t limit);
store::Result<std::optional<AgentTaskRow>> get_agent_task(store::Connection& conn,
                                                          std::string_view id);
// Inserts or updates; an update keeps the first `created_at`.
store::Result<void> upsert_agent_task(store::Connection& conn, const AgentTaskRow& row);

}  // namespace zelk::tasks
