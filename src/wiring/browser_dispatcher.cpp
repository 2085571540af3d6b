/*
 * Turns a command name into a call. A table built once, on first use, maps each name to a handler
 * that takes the service and the JSON arguments; dispatching looks the name up and runs what it
 * finds. The entries are functions from the other command files, small adapters for calls of
 * another shape, and lambdas that carry their own name for the locator and refused commands. The
 * published name list is read from the same table, so a registered name is also a listed one. The
 * table does not change once built; what a command works on comes in with the service.
 */
#include "wiring/browser_dispatcher.h"

#include <algorithm>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/text_parser.h"
#include "system/system_report.h"
#include "wiring/browser_commands.h"
#include "wiring/browser_program.h"
#include "wiring/browser_status.h"

namespace zelk::wiring {
namespace {

using Handler = std::function<Answer(WiringService&, const nlohmann::json&)>;

// Operations that need a real browser engine (DevTools protocol, printing, screencasts,
// network interception, tracing, emulation): refused before their arguments are read.
constexpr std::array<std::string_view, 12> kRefusedCommands = {
    "browser_cdp",           "browser_cdp_send",         "browser_pdf",
    "browser_screencast",    "browser_screencast_start", "browser_screencast_stop",
    "browser_network_route", "browser_network_har",      "browser_emulate_media",
    "browser_tracing_start", "browser_tracing_stop",     "browser_set_geolocation"};

// The refusal is a normal reply, not an unexpected Answer, so callers have to look at `ok` or
// `supported`. For "browser_pdf" the error holds the code "not_supported", the method
// "browser_pdf" and a message that starts with "browser_pdf: CDP".
nlohmann::json not_supported_reply(std::string_view name) {
  const std::string method(name);
  return {
      {"error",
       {{"code", "not_supported"},
        {"message", method +
                        ": CDP / advanced browser control is not available on Windows host agent "
                        "path"},
        {"method", method}}},
      {"note", "Honest fail-closed \u2014 same contract as Mac not_supported for CDP-class ops."},
      {"ok", false},
      {"platform", system::host_platform_name()},
      {"supported", false}};
}

// The program's result text as JSON; a text that is none comes back as it is under `raw`.
Answer browser_run(WiringService& s, const nlohmann::json& args) {
  // The stop token is optional in the service; without one the program gets null and its pauses
  // cannot be interrupted.
  auto ran = run_browser_program(s, args, s.stop ? &*s.stop : nullptr);
  // Only a program that could not start ends here; a failed step is reported inside the result
  // text with `ok` false.
  if (!ran) return std::unexpected(protocol::Error(std::move(ran.error())));
  auto parsed = json::parse_text(*ran);
  if (!parsed) return nlohmann::json{{"ok", true}, {"raw", std::move(*ran)}};
  return std::move(*parsed);
}

// Adapter to the handler signature, registered under two names, so both give the same report.
Answer pin_report(WiringService& s, const nlohmann::json&) {
  return browser_pin_report(*s.browser_pin);
}

Answer listen_ports(WiringService& s, const nlohmann::json& args) {
  return list_listen_ports(args, s.listening);
}

// The keys are views, not copies: every name put in must have static storage, as the literals and
// the two constexpr name arrays do.
std::unordered_map<std::string_view, Handler> build_browser_table() {
  std::unordered_map<std::string_view, Handler> t;
  t["browser_navigate"] = browser_navigate;
  t["browser_go_back"] = browser_go_back;
  t["browser_go_forward"] = browser_go_forward;
  t["browser_reload"] = browser_reload;
  t["browser_wait"] = browser_wait;
  t["browser_scroll"] = browser_scroll;
  t["browser_snapshot"] = browser_snapshot;
  t["browser_take_screenshot"] = browser_take_screenshot;
  t["browser_execute_script"] = browser_execute_script;
  t["browser_find"] = browser_find;
  t["browser_click"] = browser_click;
  t["browser_fill"] = browser_fill;
  t["browser_select"] = browser_select;
  t["browser_ready"] = browser_ready;
  t["browser_console_list"] = browser_console_list;
  // The locator handler gives nullopt only for names outside its own list. These names come from
  // that list, so the dereference holds an Answer.
  for (std::string_view name : browser_locator_command_names()) {
    t[name] = [name](WiringService& s, const nlohmann::json& args) {
      return *handle_browser_locator_command(s, name, args);
    };
  }
  t["browser_surface_create"] = browser_surface_create;
  t["browser_surface_attach"] = browser_surface_attach;
  t["browser_surface_resize"] = browser_surface_resize;
  t["browser_surface_set_visible"] = browser_surface_set_visible;
  t["browser_surface_close"] = browser_surface_close;
  t["browser_surface_list"] = browser_surface_list;
  t["browser_hide_all"] = browser_hide_all;
  t["browser_tab_switch"] = browser_tab_switch;
  t["browser_tab_close"] = browser_tab_close;
  t["browser_pin_clear"] = browser_pin_clear;
  t["browser_capabilities"] = browser_capabilities;
  t["browser_task_space_open"] = browser_task_space_open;
  t["browser_task_space_list"] = browser_task_space_list;
  t["browser_task_space_close"] = browser_task_space_close;
  t["browser_status"] = [](WiringService& s, const nlohmann::json&) -> Answer {
    return browser_status(*s.browser_surfaces, *s.browser_pin);
  };
  t["browser_pin_get"] = pin_report;
  t["browser_pin_status"] = pin_report;
  t["browser_pin_set"] = browser_pin_set;
  t["browser_local_ports"] = listen_ports;
  t["system_listen_ports"] = listen_ports;
  t["browser_run"] = browser_run;
  // Refused names are registered like the others, so they are listed too and answer
  // "not_supported" instead of "unknown browser command".
  for (std::string_view name : kRefusedCommands) {
    t[name] = [name](WiringService&, const nlohmann::json&) -> Answer {
      return not_supported_reply(name);
    };
  }
  return t;
}

const std::unordered_map<std::string_view, Handler>& browser_table() {
  // A function-local static is initialised once even when threads race to the first call; after
  // that the const table is read without a lock.
  static const auto table = build_browser_table();
  return table;
}

}  // namespace

protocol::Answer dispatch_browser_command(WiringService& s, std::string_view name,
                                          const nlohmann::json& args) {
  const auto& table = browser_table();
  auto handler = table.find(name);
  if (handler == table.end()) {
    return std::unexpected(
        protocol::Error::not_found("unknown browser command: " + std::string(name)));
  }
  return handler->second(s, args);
}

std::span<const std::string_view> browser_command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    // The map's iteration order is unspecified, so the names are sorted to give a stable list.
    for (const auto& entry : browser_table()) out.push_back(entry.first);
    std::sort(out.begin(), out.end());
    return out;
  }();
  return names;
}

WiringService& agent_browser_service() {
  // Built on the first call and shared by reference for the rest of the process, so what one
  // caller changes in it the next one sees.
  static WiringService service;
  return service;
}

}  // namespace zelk::wiring
