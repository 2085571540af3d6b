#pragma once
// The handlers of the browser commands, run by the browser dispatcher by name. They share
// its conventions: the first alias key holding the wanted type wins, the surface id is
// optional under `id`, `surface_id`, `surfaceId`, a bridge error answers its display text and
// object replies have sorted keys.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "browser/surface_ops.h"
#include "protocol/answer.h"
#include "wiring/service.h"

namespace zelk::wiring {

using protocol::Answer;

// The optional surface id of a page command, untrimmed (the bridge trims it).
std::optional<std::string> browser_surface_arg(const nlohmann::json& args);
browser::SurfaceArg as_surface_arg(const std::optional<std::string>& id);

// browser_page_commands.cpp. Only browser_navigate falls back to the pinned surface; on
// success it pins the surface it navigated.
Answer browser_navigate(WiringService& s, const nlohmann::json& args);
Answer browser_go_back(WiringService& s, const nlohmann::json& args);
Answer browser_go_forward(WiringService& s, const nlohmann::json& args);
Answer browser_reload(WiringService& s, const nlohmann::json& args);
Answer browser_wait(WiringService& s, const nlohmann::json& args);
Answer browser_scroll(WiringService& s, const nlohmann::json& args);
Answer browser_snapshot(WiringService& s, const nlohmann::json& args);
Answer browser_take_screenshot(WiringService& s, const nlohmann::json& args);
Answer browser_execute_script(WiringService& s, const nlohmann::json& args);
Answer browser_find(WiringService& s, const nlohmann::json& args);
Answer browser_click(WiringService& s, const nlohmann::json& args);
Answer browser_fill(WiringService& s, const nlohmann::json& args);
Answer browser_select(WiringService& s, const nlohmann::json& args);
Answer browser_ready(WiringService& s, const nlohmann::json& args);
Answer browser_console_list(WiringService& s, const nlohmann::json& args);

// browser_locator_commands.cpp: the ten locator commands by name; none for another name.
std::optional<Answer> handle_browser_locator_command(WiringService& s, std::string_view cmd,
                                                     const nlohmann::json& args);
// Their names, for the dispatcher's table.
std::span<const std::string_view> browser_locator_command_names();

// browser_surface_commands.cpp: surfaces of the registry and the front end's tab strip. The
// surface commands that change a surface register an unknown id first; the tab commands
// move the pin but closing never touches it.
Answer browser_surface_create(WiringService& s, const nlohmann::json& args);
Answer browser_surface_attach(WiringService& s, const nlohmann::json& args);
Answer browser_surface_resize(WiringService& s, const nlohmann::json& args);
Answer browser_surface_set_visible(WiringService& s, const nlohmann::json& args);
Answer browser_surface_close(WiringService& s, const nlohmann::json& args);
Answer browser_surface_list(WiringService& s, const nlohmann::json& args);
Answer browser_hide_all(WiringService& s, const nlohmann::json& args);
Answer browser_tab_switch(WiringService& s, const nlohmann::json& args);
Answer browser_tab_close(WiringService& s, const nlohmann::json& args);

// browser_pin_commands.cpp: setting and clearing the pin, and the capability summary.
Answer browser_pin_set(WiringService& s, const nlohmann::json& args);
Answer browser_pin_clear(WiringService& s, const nlohmann::json& args);
Answer browser_capabilities(WiringService& s, const nlohmann::json& args);

// browser_task_spaces.cpp: a task space is a named claim on one surface, kept in the pin
// ("task:<name>" as its workspace), so there is at most one at a time.
Answer browser_task_space_open(WiringService& s, const nlohmann::json& args);
Answer browser_task_space_list(WiringService& s, const nlohmann::json& args);
Answer browser_task_space_close(WiringService& s, const nlohmann::json& args);

}  // namespace zelk::wiring
