#pragma once
// One stored record, entry or message as the JSON row the wiring commands answer with.
// Every row is an object with sorted keys; absent optional values are null.
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/stored_sessions.h"
#include "notebooks/notebooks.h"
#include "notifications/notifications.h"
#include "workspace/model.h"

namespace zelk::wiring {

// `tags` is tags_json parsed back; text that is not one JSON value gives [].
nlohmann::json notebook_json(const notebooks::NotebookRow& row);
nlohmann::json collect_notebook_rows(const std::array<notebooks::NotebookTemplate, 4>& templates);
nlohmann::json collect_notification_rows(const std::vector<notifications::NotificationRow>& rows);
nlohmann::json session_json(const core::SessionRow& row);
nlohmann::json collect_session_rows(const std::vector<core::SessionRow>& rows);
// The surfaces of a pane with their terminal state (all terminal keys null without one).
nlohmann::json collect_terminal_restore_rows(const std::vector<workspace::Surface>& surfaces);

// What the mesh's task list shows of one task of its board.
struct MeshTaskView {
  std::string id;
  std::string target;
  std::string status;
  std::string payload;
  std::optional<std::string> result;
  std::string claimed_at;
  std::string updated_at;
  bool has_evidence = false;
  std::optional<std::string> last_block_reason;
};
// Previews keep the first 120 characters, without a mark where they cut.
nlohmann::json mesh_task_row(const MeshTaskView& task);

// One message of a one-shot chat completion.
struct ChatMessageView {
  std::string role;
  std::optional<std::string> content;
};
// For the request form that sends the system text apart: "system" messages give no row.
nlohmann::json chat_message_rows(const std::vector<ChatMessageView>& messages);

}  // namespace zelk::wiring
