/*
 * Maps command names to handlers and hands the names to the router. build_table fills the map,
 * wiring_table keeps it for the life of the process, and both route_wiring_command and
 * register_commands read it, so the names announced are those that can be answered. Handlers
 * receive the service as an argument instead of storing it, so one table serves any service. To
 * add a command, enter it in build_table; nothing else here needs a change.
 */
#include "wiring/commands.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "core/service.h"
#include "json/args.h"
#include "wiring/browser_dispatcher.h"
#include "wiring/handlers.h"
#include "wiring/mission.h"
#include "wiring/notification_target.h"
#include "wiring/supervisor.h"
#include "wiring/voice.h"

namespace zelk::wiring {
namespace {

using Handler = std::function<Answer(WiringService&, const nlohmann::json&)>;

// The pipeline reports failure as plain text, which is wrapped here into the error type that a
// handler must return.
Answer pipeline_reply(AutonomyPipeline::Reply reply) {
  if (!reply) return std::unexpected(protocol::Error(std::move(reply.error())));
  return std::move(*reply);
}

// The named notebook command, bound to its name.
Handler notebook(std::string name) {
  // The closure owns its copy of the name and passes it on with each call, since one function
  // serves all the notebook commands.
  return [name = std::move(name)](WiringService& s, const nlohmann::json& args) {
    return handle_notebook_command(s, name, args);
  };
}

// For commands whose answer never depends on the call: the value is stored once and copied into
// each answer, and the arguments are ignored.
Handler fixed(nlohmann::json value) {
  return
      [value = std::move(value)](WiringService&, const nlohmann::json&) -> Answer { return value; };
}

// The keys are views and do not own their text. Literals last for the whole run; a name from
// elsewhere must outlive the table as well.
std::unordered_map<std::string_view, Handler> build_table() {
  std::unordered_map<std::string_view, Handler> t;
  t["pane_swap"] = pane_swap;
  t["pane_move"] = pane_move;
  t["pane_focus"] = pane_focus;
  t["pane_resize"] = pane_resize;
  t["pane_resize_absolute"] = pane_resize_absolute;
  t["pane_balance"] = pane_balance;
  t["pane_maximize"] = pane_maximize;
  t["pane_focus_direction"] = pane_focus_direction;
  t["terminal_read"] = terminal_read;
  t["surface_read"] = terminal_read;
  t["notification_send"] = send_notification;
  t["notification_toast"] = send_notification;
  t["notification_dismiss"] = dismiss_notification;
  t["notification_mark_read"] = mark_notification_read;
  t["notification_list"] = handle_notification_list;
  t["notification_clear_all"] = clear_all_notifications;
  // A missing target is passed on as empty text, leaving it to resolve_notification_target to deal
  // with it.
  t["notification_resolve_target"] = [](WiringService&, const nlohmann::json& args) -> Answer {
    return resolve_notification_target(json::arg_string_any(args, {"target"}).value_or(""));
  };
  t["persistence_save_session"] = save_persisted_session;
  t["persistence_list_sessions"] = list_session_snapshots;
  t["persistence_delete_session"] = delete_persisted_session;
  for (const char* name : {"notebook_list", "notebook_search", "notebook_upsert", "notebook_delete",
                           "notebook_templates", "notebook_export_markdown"}) {
    t[name] = notebook(name);
  }
  t["workspace_get_layout"] = get_workspace_layout;
  // The path policy is asked for on each call rather than captured when the table is built, since
  // no service exists for the table at that point.
  t["mission_verify"] = [](WiringService& s, const nlohmann::json& args) -> Answer {
    return verify_mission_predicates(args, s.core->services().path_policy());
  };
  t["autonomy_status"] = [](WiringService& s, const nlohmann::json&) {
    return pipeline_reply(s.autonomy->status());
  };
  t["autonomy_start"] = [](WiringService& s, const nlohmann::json& args) {
    return pipeline_reply(s.autonomy->start(json::arg_string_any(args, {"goal"}).value_or("")));
  };
  t["autonomy_observe"] = [](WiringService& s, const nlohmann::json& args) {
    return pipeline_reply(
        s.autonomy->observe(json::arg_string_any(args, {"observation"}).value_or("")));
  };
  t["autonomy_stop"] = [](WiringService& s, const nlohmann::json&) {
    return pipeline_reply(s.autonomy->stop());
  };
  t["autonomy_cancel"] = [](WiringService& s, const nlohmann::json&) {
    return pipeline_reply(s.autonomy->cancel());
  };
  t["supervisor_status"] = [](WiringService& s, const nlohmann::json&) -> Answer {
    return supervisor_status(*s.core, *s.autonomy);
  };
  t["supervisor_list_agents"] = [](WiringService&, const nlohmann::json&) -> Answer {
    return list_supervisor_agents();
  };
  t["supervisor_analyze_context"] = [](WiringService& s, const nlohmann::json& args) -> Answer {
    return analyze_supervisor_context(*s.core, args);
  };
  t["voice_status"] = [](WiringService&, const nlohmann::json& args) -> Answer {
    return voice_status(args);
  };
  // Copies the handler, so this line has to follow the one that sets `voice_status`. Earlier, the
  // lookup would insert an empty function, and calling that throws.
  t["voice_configure_model"] = t["voice_status"];
  t["voice_dispatch_transcript"] = [](WiringService&, const nlohmann::json& args) -> Answer {
    return acknowledge_voice_transcript(args);
  };
  t["voice_start_listening"] =
      fixed({{"engine", "web-speech"},
             {"message", "STT runs in the renderer via Chromium Web Speech API"},
             {"ok", true}});
  // The answer is an empty JSON string, not an object with `ok` as in the neighbouring voice
  // commands.
  t["voice_stop_listening"] = fixed("");
  t["voice_push_pcm16"] = fixed({{"ignored", true}, {"ok", true}});
  t["voice_register_hotkey"] =
      fixed({{"hotkey_active", false},
             {"message", "Global hotkey not wired; use the Voice indicator"},
             {"ok", true}});
  t["voice_unregister_hotkey"] = t["voice_register_hotkey"];
  t["window_set_always_on_top"] = fixed(true);
  // Every browser name goes to the browser dispatcher, the listening ports included.
  for (std::string_view name : browser_command_names()) {
    // The closure captures the view, not the text, so the names from browser_command_names must
    // stay alive as long as the table. Since this loop runs last, a browser name equal to one set
    // above would replace that entry.
    t[name] = [name](WiringService& s, const nlohmann::json& args) {
      return dispatch_browser_command(s, name, args);
    };
  }
  return t;
}

const std::unordered_map<std::string_view, Handler>& wiring_table() {
  // Built on the first call; the language makes this initialisation happen once even with several
  // threads. The table is const afterwards, so lookups need no lock.
  static const auto table = build_table();
  return table;
}

}  // namespace

// An empty optional means that the name is not in this table, which is different from a handler
// that ran and returned an error.
std::optional<protocol::Answer> route_wiring_command(WiringService& service, std::string_view cmd,
                                                     const nlohmann::json& args) {
  const auto& table = wiring_table();
  auto handler = table.find(cmd);
  if (handler == table.end()) return std::nullopt;
  return handler->second(service, args);
}

void register_commands(protocol::Router& router, std::shared_ptr<WiringService> service) {
  std::vector<std::string> names;
  // The names are copied into strings for the router, in the unspecified order of the hash map.
  for (const auto& [name, handler] : wiring_table()) names.emplace_back(name);
  // The closure holds a share of the service, which keeps it alive for as long as the router keeps
  // the closure.
  router.modules.attach("wiring", names,
                        [service](std::string_view cmd, const nlohmann::json& args) {
                          return route_wiring_command(*service, cmd, args);
                        });
}

}  // namespace zelk::wiring
