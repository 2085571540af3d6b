/*
 * Maps desktop method names to handlers through one constant table, which the name listing, the
 * membership test, the dispatch and the agent tool lookup all read. A request is matched by its
 * exact name and its handler runs at once on the caller's thread. An agent's tool name first goes
 * through desktop_method_of_tool, which skips the probe and the policy changes; the dispatch
 * itself does not look at that flag.
 */
#include "desktop_cu/dispatcher.h"

#include <array>

#include "desktop_cu/audit.h"
#include "desktop_cu/gate.h"
#include "desktop_cu/methods.h"
#include "protocol/module_chain.h"

namespace zelk::desktop_cu {
namespace {

using Json = nlohmann::json;
using Handler = MethodResult (*)(core::CoreService&, const Json&);

struct Method {
  std::string_view name;
  Handler handler;
  bool agent_tool;  // reachable as zelk_ui_<short name>
};

// The size has to equal the number of rows. A larger one would compile and add rows with an empty
// name and a null handler, which an empty method name would then match.
constexpr std::array<Method, 15> kMethods = {{
    {"desktop_cu_status",
     [](core::CoreService& core, const Json&) -> MethodResult {
       return desktop_cu_status_report(core);
     },
     true},
    {"desktop_cu_probe",
     [](core::CoreService& core, const Json&) -> MethodResult { return desktop_cu_probe(core); },
     false},
    {"desktop_cu_set", desktop_cu_set, false},
    {"desktop_cu_allowlist_add", desktop_cu_allowlist_add, false},
    {"desktop_cu_allowlist_remove", desktop_cu_allowlist_remove, false},
    {"desktop_cu_audit",
     [](core::CoreService& core, const Json& args) -> MethodResult {
       return list_desktop_cu_audit_receipts(core, args);
     },
     true},
    {"desktop_cu_observe", desktop_cu_observe, true},
    {"desktop_cu_find_roots", desktop_cu_find_roots, true},
    {"desktop_cu_search", desktop_cu_search, true},
    {"desktop_cu_inspect", desktop_cu_inspect, true},
    {"desktop_cu_wait", desktop_cu_wait, true},
    {"desktop_cu_screenshot", desktop_cu_screenshot, true},
    {"desktop_cu_click", desktop_cu_click, true},
    {"desktop_cu_type", desktop_cu_type, true},
    {"desktop_cu_key", desktop_cu_key, true},
}};

const Method* find_method(std::string_view name) {
  for (const auto& method : kMethods) {
    if (method.name == name) return &method;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> desktop_cu_method_names() {
  return protocol::entry_names(kMethods);
}

bool is_desktop_cu_method(std::string_view name) {
  return find_method(name) != nullptr;
}

std::optional<std::expected<Json, std::string>> handle_desktop_cu_request(core::CoreService& core,
                                                                          std::string_view method,
                                                                          const Json& args) {
  const Method* found = find_method(method);
  if (!found) return std::nullopt;
  return found->handler(core, args);
}

std::optional<std::string> desktop_method_of_tool(std::string_view tool) {
  constexpr std::string_view kPrefix = "desktop_cu_";
  for (const auto& method : kMethods) {
    if (!method.agent_tool) continue;
    // For desktop_cu_click the cut leaves "click", so ui_click, zelk_ui_click and desktop_cu_click
    // all answer desktop_cu_click. The cut goes by length alone, so a row open to agents has to
    // start with the prefix.
    const std::string ui = "ui_" + std::string(method.name.substr(kPrefix.size()));
    if (tool == ui || tool == "zelk_" + ui || tool == method.name) return std::string(method.name);
  }
  return std::nullopt;
}

}  // namespace zelk::desktop_cu
