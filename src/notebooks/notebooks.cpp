/*
 * Stores Markdown notes in one SQLite table and holds the fixed templates for new ones. Each table
 * operation first runs the schema batch, then prepares a statement, binds its values and runs it,
 * and hands the first error back to the caller. The reading functions share one column list and
 * one row reader, so both must change together. Ordering rests on the timestamps the caller
 * supplies, as no time is set here.
 */
#include "notebooks/notebooks.h"

#include "text/utf8.h"

namespace zelk::notebooks {

namespace {

// IF NOT EXISTS makes the batch harmless to repeat before each operation. For the same reason it
// won't alter a table that already exists: a column added here would not reach an existing
// database.
constexpr const char* kTable =
    "CREATE TABLE IF NOT EXISTS notebooks (\n"
    "            id TEXT PRIMARY KEY,\n"
    "            title TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            tags_json TEXT NOT NULL DEFAULT '[]',\n"
    "            template TEXT,\n"
    "            workspace_id TEXT,\n"
    "            created_at TEXT NOT NULL,\n"
    "            updated_at TEXT NOT NULL\n"
    "        );\n"
    "        CREATE INDEX IF NOT EXISTS idx_notebooks_updated ON notebooks(updated_at DESC);\n"
    "        CREATE INDEX IF NOT EXISTS idx_notebooks_title ON notebooks(title);";

// The order of these columns fixes the positions 0 to 7 used in read_notebook. The text stops
// before any WHERE or ORDER BY, so each query adds its own, starting with a space or line break.
constexpr const char* kColumns =
    "SELECT id, title, body, tags_json, template, workspace_id, created_at, updated_at\n"
    "             FROM notebooks";

// The array size is also part of notebook_template's return type, so adding a template means
// changing it there and in the header.
constexpr std::array<NotebookTemplate, 4> kTemplates{{
    {"blank", "Blank note", "# Title\n\n"},
    {"meeting", "Meeting notes",
     "# Meeting\n\n**Date:** \n**Attendees:** \n\n## Agenda\n\n- \n\n## Notes\n\n\n"
     "## Actions\n\n- [ ] \n"},
    {"standup", "Standup",
     "# Standup\n\n## Yesterday\n\n- \n\n## Today\n\n- \n\n## Blockers\n\n- \n"},
    {"bug", "Bug report",
     "# Bug\n\n**Severity:** \n**Repro:**\n\n1. \n\n**Expected:**\n\n**Actual:**\n\n"},
}};

store::Result<NotebookRow> read_notebook(const store::Statement& st) {
  store::RowReader r(st);
  NotebookRow row;
  row.id = r.text(0);
  row.title = r.text(1);
  row.body = r.text(2);
  row.tags_json = r.text(3);
  // template and workspace_id are declared without NOT NULL, so these two are read as optional.
  row.template_key = r.optional_text(4);
  row.workspace_id = r.optional_text(5);
  row.created_at = r.text(6);
  row.updated_at = r.text(7);
  return r.finish(std::move(row));
}

}  // namespace

store::Result<std::vector<NotebookRow>> list_notebooks(store::Connection& conn,
                                                       std::int64_t limit) {
  if (auto t = conn.execute_batch(kTable); !t) return std::unexpected(t.error());
  // updated_at is compared as text, so newest first holds only while the stored times share a
  // format that sorts by date. SQLite treats a negative LIMIT as no limit.
  auto st = conn.prepare(std::string(kColumns) + " ORDER BY updated_at DESC LIMIT ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, limit);
  return store::collect(*st, read_notebook);
}

store::Result<std::optional<NotebookRow>> get_notebook(store::Connection& conn,
                                                       std::string_view id) {
  if (auto t = conn.execute_batch(kTable); !t) return std::unexpected(t.error());
  auto st = conn.prepare(std::string(kColumns) + " WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  // id is the primary key, so at most one row can match.
  return store::query_one(st->bind(1, id), read_notebook);
}

store::Result<std::vector<NotebookRow>> search_notebooks(store::Connection& conn,
                                                         std::string_view query,
                                                         std::int64_t limit) {
  if (auto t = conn.execute_batch(kTable); !t) return std::unexpected(t.error());
  // The pattern is a bound value, so the query can widen the match but never the SQL.
  const std::string_view trimmed = text::trim_whitespace(query);
  std::string pattern;
  // The two extra bytes are for the percent signs: " plan " becomes "%plan%", which finds the word
  // anywhere in the text.
  pattern.reserve(trimmed.size() + 2);
  pattern.append("%").append(trimmed).append("%");
  // ?1 appears three times but is one parameter, so a single bind covers title, body and tags.
  // Tags are searched as raw JSON text, where quotes and brackets can match as well.
  auto st = conn.prepare(std::string(kColumns) +
                         "\n             WHERE title LIKE ?1 OR body LIKE ?1 OR tags_json LIKE ?1"
                         "\n             ORDER BY updated_at DESC LIMIT ?2");
  if (!st) return std::unexpected(st.error());
  st->bind(1, pattern).bind(2, limit);
  return store::collect(*st, read_notebook);
}

store::Result<void> upsert_notebook(store::Connection& conn, const NotebookRow& row) {
  if (auto t = conn.execute_batch(kTable); !t) return t;
  // created_at is inserted but left out of the update list, which is how the first value survives.
  // A note stored with created_at and updated_at of 09:00, then saved with both at 10:00, keeps
  // 09:00 and 10:00.
  auto st = conn.prepare(
      "INSERT INTO notebooks (id, title, body, tags_json, template, workspace_id, created_at, "
      "updated_at)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
      "         ON CONFLICT(id) DO UPDATE SET\n"
      "           title=excluded.title,\n"
      "           body=excluded.body,\n"
      "           tags_json=excluded.tags_json,\n"
      "           template=excluded.template,\n"
      "           workspace_id=excluded.workspace_id,\n"
      "           updated_at=excluded.updated_at");
  if (!st) return std::unexpected(st.error());
  st->bind(1, row.id).bind(2, row.title).bind(3, row.body).bind(4, row.tags_json);
  st->bind(5, row.template_key).bind(6, row.workspace_id).bind(7, row.created_at);
  return st->bind(8, row.updated_at).run();
}

store::Result<bool> delete_notebook(store::Connection& conn, std::string_view id) {
  if (auto t = conn.execute_batch(kTable); !t) return std::unexpected(t.error());
  auto st = conn.prepare("DELETE FROM notebooks WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto r = st->bind(1, id).run(); !r) return std::unexpected(r.error());
  // The count belongs to the latest write on the connection, so it must be read before another one
  // runs. An unknown id gives 0 and so false, not an error.
  return conn.changes() > 0;
}

// The reference points to a constant with static lifetime, so callers may keep it.
const std::array<NotebookTemplate, 4>& notebook_template() {
  return kTemplates;
}

}  // namespace zelk::notebooks
