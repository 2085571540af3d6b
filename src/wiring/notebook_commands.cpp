// The notebook commands. Each holds the store's connection for its whole run, so the
// lookup and the write of an upsert see no other writer in between.
#include <limits>
#include <nlohmann/json.hpp>

#include "core/service.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "notebooks/notebooks.h"
#include "store/store.h"
#include "text/rfc3339.h"
#include "text/uuid.h"
#include "wiring/handlers.h"
#include "wiring/rows.h"

namespace zelk::wiring {
namespace {

constexpr std::int64_t kDefaultNotebookLimit = 40;
constexpr std::int64_t kExportLimit = 200;

protocol::Error notebook_store_error(const store::PersistenceError& e) {
  return protocol::Error(e.to_string());
}

// Clamps before the cast, so a limit beyond the signed range becomes the largest signed value, not
// a negative one: 2^63 turns into 2^63 - 1.
std::int64_t notebook_limit(const nlohmann::json& args) {
  const auto limit = json::arg_u64_any(args, {"limit"});
  if (!limit) return kDefaultNotebookLimit;
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(*limit, std::numeric_limits<std::int64_t>::max()));
}

nlohmann::json notebook_list_json(const std::vector<notebooks::NotebookRow>& rows) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows) out.push_back(notebook_json(row));
  return out;
}

// Builds a complete row from the request, under "input" or at the top level. Only created_at is
// taken from the stored note; any other field left out gets its default, so sending just an id and
// a title yields an empty body and no tags. Callers that want to keep a field must send it again.
Answer upsert(store::Connection& conn, const nlohmann::json& args) {
  const nlohmann::json* input = json::member(args, "input");
  const nlohmann::json& source = input ? *input : args;
  notebooks::NotebookRow row;
  row.id = json::arg_string_any(source, {"id"}).value_or("");
  // An empty id counts as none, so a new note is never keyed by an empty string.
  if (row.id.empty()) row.id = text::Uuid::new_v4().to_string();
  // Read once, so a new note starts with created_at equal to updated_at.
  const std::string now = text::format_rfc3339(text::now_utc());
  auto existing = notebooks::get_notebook(conn, row.id);
  // The outer result tells whether the store could be read, the inner optional whether the note
  // exists. Treating a read error as "not there" would reset created_at.
  if (!existing) return std::unexpected(notebook_store_error(existing.error()));
  row.created_at = *existing ? (*existing)->created_at : now;
  const nlohmann::json* tags = json::member(source, "tags");
  // Kept as compact JSON text of whatever shape was sent; notebook_json parses it again for the
  // answer.
  row.tags_json = tags ? json::dump_compact(*tags) : "[]";
  row.title = json::arg_string_any(source, {"title"}).value_or("Untitled");
  row.body = json::arg_string_any(source, {"body"}).value_or("");
  row.template_key = json::arg_string_any(source, {"template"});
  row.workspace_id = json::arg_string_any(source, {"workspace_id"});
  row.updated_at = now;
  if (auto saved = notebooks::upsert_notebook(conn, row); !saved) {
    return std::unexpected(notebook_store_error(saved.error()));
  }
  return notebook_json(row);
}

// With an id the answer is that note's bare body, and an unknown id is an error. Without one, up
// to kExportLimit notes are joined, each under a heading made from its title.
Answer export_markdown(store::Connection& conn, const nlohmann::json& args) {
  if (auto id = json::arg_string_any(args, {"id"})) {
    auto note = notebooks::get_notebook(conn, *id);
    if (!note) return std::unexpected(notebook_store_error(note.error()));
    if (!*note) return std::unexpected(protocol::Error::not_found("note not found: " + *id));
    return nlohmann::json{{"markdown", (*note)->body}};
  }
  auto notes = notebooks::list_notebooks(conn, kExportLimit);
  if (!notes) return std::unexpected(notebook_store_error(notes.error()));
  std::string markdown;
  for (std::size_t i = 0; i < notes->size(); ++i) {
    // Written between notes only. The leading line feed leaves a blank line after the previous
    // body; without it Markdown would read the body's last line and the dashes as a heading.
    if (i) markdown += "\n---\n\n";
    markdown += "# " + (*notes)[i].title + "\n\n" + (*notes)[i].body + "\n";
  }
  return nlohmann::json{{"markdown", std::move(markdown)}};
}

}  // namespace

Answer handle_notebook_command(WiringService& s, std::string_view cmd, const nlohmann::json& args) {
  auto store = s.core->store_handle();
  // Checked for every command, so even the templates, which read nothing from the store, are
  // unavailable without one.
  if (!store) return std::unexpected(protocol::Error::unavailable("store not available"));
  // conn is declared after the store handle and therefore released before it; it holds the lock
  // through whichever branch runs.
  auto conn = store::lock_store_connection(*store);
  if (cmd == "notebook_list") {
    auto rows = notebooks::list_notebooks(*conn, notebook_limit(args));
    if (!rows) return std::unexpected(notebook_store_error(rows.error()));
    return notebook_list_json(*rows);
  }
  if (cmd == "notebook_search") {
    // A missing query is searched for as empty text, whereas a delete without an id is refused.
    const auto query = json::arg_string_any(args, {"query", "q"}).value_or("");
    auto rows = notebooks::search_notebooks(*conn, query, notebook_limit(args));
    if (!rows) return std::unexpected(notebook_store_error(rows.error()));
    return notebook_list_json(*rows);
  }
  if (cmd == "notebook_upsert") return upsert(*conn, args);
  if (cmd == "notebook_delete") {
    auto id = json::arg_string_any(args, {"id"});
    if (!id) return std::unexpected(protocol::Error::invalid_argument("id required"));
    auto deleted = notebooks::delete_notebook(*conn, *id);
    if (!deleted) return std::unexpected(notebook_store_error(deleted.error()));
    // The store's own result is the answer; an id that matched nothing is not turned into an error
    // here.
    return *deleted;
  }
  if (cmd == "notebook_templates") return collect_notebook_rows(notebooks::notebook_template());
  if (cmd == "notebook_export_markdown") return export_markdown(*conn, args);
  return std::unexpected("unknown notebook cmd: " + std::string(cmd));
}

}  // namespace zelk::wiring
