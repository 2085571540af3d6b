#pragma once
// The wiring commands' handlers, one file per group, each taking the service and the
// request's arguments. The router (commands.cpp) picks them by name.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "protocol/answer.h"
#include "wiring/service.h"

namespace zelk::wiring {

using protocol::Answer;

// pane_commands.cpp
Answer pane_swap(WiringService& s, const nlohmann::json& args);
Answer pane_move(WiringService& s, const nlohmann::json& args);
Answer pane_focus(WiringService& s, const nlohmann::json& args);
Answer pane_resize(WiringService& s, const nlohmann::json& args);
Answer pane_resize_absolute(WiringService& s, const nlohmann::json& args);
Answer pane_balance(WiringService& s, const nlohmann::json& args);
Answer pane_maximize(WiringService& s, const nlohmann::json& args);
Answer pane_focus_direction(WiringService& s, const nlohmann::json& args);

// terminal_read.cpp: a terminal whose session is gone reads as empty.
Answer terminal_read(WiringService& s, const nlohmann::json& args);

// layout_report.cpp
Answer get_workspace_layout(WiringService& s, const nlohmann::json& args);

// notification_commands.cpp
Answer send_notification(WiringService& s, const nlohmann::json& args);
Answer dismiss_notification(WiringService& s, const nlohmann::json& args);
Answer mark_notification_read(WiringService& s, const nlohmann::json& args);
Answer handle_notification_list(WiringService& s, const nlohmann::json& args);
Answer clear_all_notifications(WiringService& s, const nlohmann::json& args);

// notebook_commands.cpp: the six notebook_* commands by name.
Answer handle_notebook_command(WiringService& s, std::string_view cmd, const nlohmann::json& args);

// session_commands.cpp
Answer save_persisted_session(WiringService& s, const nlohmann::json& args);
Answer list_session_snapshots(WiringService& s, const nlohmann::json& args);
Answer delete_persisted_session(WiringService& s, const nlohmann::json& args);

}  // namespace zelk::wiring
