/*
 * Turns stored rows, workspace surfaces, mesh tasks and chat messages into the JSON objects that
 * commands answer with. The functions read their arguments and build new values, touching neither
 * a store nor a lock, so a caller must keep borrowed data, such as a locked workspace's surfaces,
 * valid during the call. Absent optional values mostly become null under a key that is still
 * present, which gives rows of one kind the same shape.
 */
#include "wiring/rows.h"

#include <nlohmann/json.hpp>

#include "core/handles.h"
#include "core/shell_args.h"
#include "json/optional_value.h"
#include "json/text_parser.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::wiring {
namespace {

// Counted in characters, not bytes; applies to both the payload and the result of a mesh task.
constexpr std::size_t kMeshPreviewChars = 120;

std::string mesh_preview(std::string_view text) {
  // Cutting by characters keeps a multi-byte UTF-8 sequence whole. Shorter text passes unchanged,
  // and nothing marks a text that was cut.
  return std::string(text::take_chars(text, kMeshPreviewChars));
}

nlohmann::json terminal_cwd(const workspace::TerminalSurfaceState& state) {
  // The directory reported for the terminal wins over the stored one: with reported_cwd "/b" and
  // cwd "/a", "/b" is the one normalized. Null results only when both are absent.
  const auto& cwd = state.reported_cwd ? state.reported_cwd : state.cwd;
  if (!cwd) return nullptr;
  return core::normalize_shell_path(*cwd);
}

}  // namespace

nlohmann::json notebook_json(const notebooks::NotebookRow& row) {
  auto parsed = zelk::json::parse_text(row.tags_json);
  // Tags that don't parse become an empty array, so one damaged row can't fail a whole list. Text
  // that parses is passed on in whatever JSON shape it has.
  nlohmann::json tags = parsed ? std::move(*parsed) : nlohmann::json::array();
  return {{"body", row.body},
          {"created_at", row.created_at},
          {"id", row.id},
          {"tags", std::move(tags)},
          {"template", json::from_optional(row.template_key)},
          {"title", row.title},
          {"updated_at", row.updated_at},
          {"workspace_id", json::from_optional(row.workspace_id)}};
}

nlohmann::json collect_notebook_rows(const std::array<notebooks::NotebookTemplate, 4>& templates) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& t : templates) {
    // The keys change on the way out: a template's key is sent as "id" and its title as "name".
    rows.push_back({{"body", t.body}, {"id", t.key}, {"name", t.title}});
  }
  return rows;
}

nlohmann::json collect_notification_rows(const std::vector<notifications::NotificationRow>& rows) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows) {
    // The body is sent twice, as "body" and as "message"; the latter is the key the "notification"
    // event uses.
    out.push_back({{"body", row.body},
                   {"created_at", row.created_at},
                   {"expires_at", json::from_optional(row.expires_at)},
                   {"id", row.id},
                   {"message", row.body},
                   {"read", row.read},
                   {"source", row.source},
                   {"target", json::from_optional(row.target)},
                   {"title", row.title},
                   {"urgency", row.urgency}});
  }
  return out;
}

nlohmann::json session_json(const core::SessionRow& row) {
  nlohmann::json workspace_id = nullptr;
  if (row.workspace_id) workspace_id = row.workspace_id->to_string();
  // The snapshot stays a string holding JSON; it is not parsed here, so the receiver has to do
  // that.
  return {{"created_at", row.created_at},
          {"id", row.id.to_string()},
          {"snapshot_json", row.snapshot_json},
          {"workspace_id", std::move(workspace_id)}};
}

nlohmann::json collect_session_rows(const std::vector<core::SessionRow>& rows) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows) out.push_back(session_json(row));
  return out;
}

nlohmann::json collect_terminal_restore_rows(const std::vector<workspace::Surface>& surfaces) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& surface : surfaces) {
    // Every key is set up front, with the terminal ones null, so a surface without terminal state
    // has the same keys as one with it.
    nlohmann::json row = {
        {"active", surface.active},
        {"exit_code", nullptr},
        {"id", core::surface_handle(surface.id)},
        {"label", surface.label},
        {"restart_count", nullptr},
        {"restored_after_restart", nullptr},
        {"surface_type", text::ascii_lower(workspace::to_string(surface.surface_type))},
        {"terminal_cwd", nullptr},
        {"terminal_error", nullptr},
        {"terminal_profile_id", nullptr},
        {"terminal_status", nullptr},
        {"terminal_title", nullptr}};
    // Only a surface with terminal state gets these overwritten. Even then exit_code, error,
    // profile and title may stay null, while the restart count and status are filled.
    if (const auto& state = surface.terminal) {
      row["exit_code"] = json::from_optional(state->exit_code);
      row["restart_count"] = state->restart_count;
      row["restored_after_restart"] = state->restored_after_restart;
      row["terminal_cwd"] = terminal_cwd(*state);
      row["terminal_error"] = json::from_optional(state->error);
      row["terminal_profile_id"] = json::from_optional(state->profile_id);
      row["terminal_status"] = text::ascii_lower(workspace::to_string(state->status));
      row["terminal_title"] = json::from_optional(state->title);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

nlohmann::json mesh_task_row(const MeshTaskView& task) {
  nlohmann::json result_preview = nullptr;
  // Null means the task has no result yet recorded; a result that is empty text gives an empty
  // string instead.
  if (task.result) result_preview = mesh_preview(*task.result);
  return {{"claimed_at", task.claimed_at},
          {"has_evidence", task.has_evidence},
          {"id", task.id},
          {"last_block_reason", json::from_optional(task.last_block_reason)},
          {"payload_preview", mesh_preview(task.payload)},
          {"result_preview", std::move(result_preview)},
          {"status", task.status},
          {"target", task.target},
          {"updated_at", task.updated_at}};
}

nlohmann::json chat_message_rows(const std::vector<ChatMessageView>& messages) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& m : messages) {
    // System messages are left out, so there may be fewer rows than messages and a row's index is
    // not the message's index.
    if (m.role == "system") continue;
    // A message without content is kept with empty text, so its role still shows in the sequence.
    rows.push_back({{"content", m.content.value_or("")}, {"role", m.role}});
  }
  return rows;
}

}  // namespace zelk::wiring
