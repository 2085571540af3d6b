#pragma once
// The user's Markdown notes and the built-in note templates. Every table operation runs on
// a connection its caller has locked (lock_store_connection) and creates the table first
// when it is missing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"
#include "store/sqlite.h"

namespace zelk::notebooks {

struct NotebookRow {
  std::string id;
  std::string title;
  std::string body;
  std::string tags_json = "[]";             // a JSON array's text, stored and returned unchanged
  std::optional<std::string> template_key;  // column `template`
  std::optional<std::string> workspace_id;
  std::string created_at;
  std::string updated_at;
};

struct NotebookTemplate {
  std::string_view key;
  std::string_view title;
  std::string_view body;
};

// Newest `updated_at` first.
store::Result<std::vector<NotebookRow>> list_notebooks(store::Connection& conn, std::int64_t limit);
store::Result<std::optional<NotebookRow>> get_notebook(store::Connection& conn,
                                                       std::string_view id);
// Notes whose title, body or tags text holds the trimmed query (ASCII case ignored; "%"
// and "_" in the query act as wildcards). A blank query matches every note.
store::Result<std::vector<NotebookRow>> search_notebooks(store::Connection& conn,
                                                         std::string_view query,
                                                         std::int64_t limit);
// Inserts or updates; an update keeps the stored `created_at`.
store::Result<void> upsert_notebook(store::Connection& conn, const NotebookRow& row);
// True when a row was deleted.
store::Result<bool> delete_notebook(store::Connection& conn, std::string_view id);

// "blank", "meeting", "standup" and "bug", in that order.
const std::array<NotebookTemplate, 4>& notebook_template();

}  // namespace zelk::notebooks
