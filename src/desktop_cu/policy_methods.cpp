// desktop_cu_set and the allowlist changes.
#include <mutex>

#include "desktop_cu/gate.h"
#include "desktop_cu/methods.h"
#include "json/args.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::desktop_cu {
namespace {

using Json = nlohmann::json;

// `acknowledge_risk` when present (whatever it holds), else `acknowledgeRisk`, is true.
bool acknowledged(const Json& args) {
  const Json* value = json::member(args, "acknowledge_risk");
  if (!value) value = json::member(args, "acknowledgeRisk");
  return value && value->is_boolean() && value->get<bool>();
}

// Stamps the time, saves, then answers with the status report, which loads the policy again and so
// shows what the store holds. Without a store the save succeeds and the report shows the defaults.
// The callers hold the change lock here, which works because neither save nor report takes it.
MethodResult save_and_report(core::CoreService& core, DesktopCuState& state) {
  state.updated_at = now_rfc3339();
  if (auto saved = save_desktop_cu_state(core, state); !saved) {
    return std::unexpected(saved.error());
  }
  return desktop_cu_status_report(core);
}

// `process`, else `name`: a text that is not blank after trimming.
std::expected<std::string, std::string> process_name(const Json& args) {
  const Json* value = json::member(args, "process");
  if (!value) value = json::member(args, "name");
  if (!value || !value->is_string()) return std::unexpected(std::string("process name required"));
  std::string name(text::trim_whitespace(value->get_ref<const std::string&>()));
  if (name.empty()) return std::unexpected(std::string("process name required"));
  return name;
}

// Compares whole names, unlike process_matches_list, which looks for a part. "code" and "code-oss"
// are thus separate allowlist entries, although the first also matches the second's process.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

}  // namespace

// Changes are gathered in a local state and saved at the end, so a refusal stores nothing. Without
// the acknowledgement, enabled=false with observe_only=false is refused as a whole, and enabled
// keeps its stored value. A key that is absent or of the wrong type leaves its field alone.
MethodResult desktop_cu_set(core::CoreService& core, const Json& args) {
  std::lock_guard lock(policy_change_mutex());
  DesktopCuState state = load_desktop_cu_state(core);
  const bool ack = acknowledged(args);
  if (const Json* enabled = json::member(args, "enabled"); enabled && enabled->is_boolean()) {
    // Just the step that widens control needs the acknowledgement, and it needs it even when the
    // policy is already enabled. Switching off goes through without it.
    if (enabled->get<bool>() && !ack) {
      return std::unexpected(
          std::string("enabling desktop_cu requires acknowledge_risk=true (security gate)"));
    }
    state.enabled = enabled->get<bool>();
  }
  const Json* observe_only = json::member(args, "observe_only");
  if (!observe_only) observe_only = json::member(args, "observeOnly");
  if (observe_only && observe_only->is_boolean()) {
    // The mirror of the test above: here false is the value that widens control, as it opens the
    // way to acts.
    if (!observe_only->get<bool>() && !ack) {
      return std::unexpected(
          std::string("disabling observe_only requires acknowledge_risk=true (act gate)"));
    }
    state.observe_only = observe_only->get<bool>();
  }
  if (const Json* list = json::member(args, "allowlist"); list && list->is_array()) {
    // The given array replaces the stored list, so an empty array clears it.
    state.allowlist.clear();
    for (const auto& item : *list) {
      // Unusable items are skipped without an error: ["firefox", 7, " "] stores just "firefox".
      // The denylist is not consulted here, but the act check tests it first, so a denied process
      // stays refused even when listed.
      if (!item.is_string()) continue;
      std::string entry(text::trim_whitespace(item.get_ref<const std::string&>()));
      if (!entry.empty()) state.allowlist.push_back(std::move(entry));
    }
  }
  return save_and_report(core, state);
}

MethodResult desktop_cu_allowlist_add(core::CoreService& core, const Json& args) {
  auto name = process_name(args);
  if (!name) return std::unexpected(name.error());
  // The argument check above touches no shared state, so the lock is taken just for the stretch
  // from load to save.
  std::lock_guard lock(policy_change_mutex());
  DesktopCuState state = load_desktop_cu_state(core);
  // The name is refused when it contains a denylist entry, so "pinentry-gtk" fails on "pinentry".
  // It is stored as given, and an entry with a slash in it matches no basename.
  if (process_matches_list(state.denylist, *name)) {
    return std::unexpected("process on hard denylist: " + *name);
  }
  bool listed = false;
  for (const auto& entry : state.allowlist)
    listed = listed || same_ignoring_ascii_case(entry, *name);
  // Adding a listed name again is not an error: the list stays as it is, but the record is saved
  // with a new time.
  if (!listed) state.allowlist.push_back(*name);
  return save_and_report(core, state);
}

MethodResult desktop_cu_allowlist_remove(core::CoreService& core, const Json& args) {
  auto name = process_name(args);
  if (!name) return std::unexpected(name.error());
  std::lock_guard lock(policy_change_mutex());
  DesktopCuState state = load_desktop_cu_state(core);
  // Removes all entries equal to the name, including duplicates that desktop_cu_set may have
  // stored. Removing "firefox" leaves "firefox-esr", and a name that is not listed still answers
  // with the report.
  std::erase_if(state.allowlist,
                [&](const std::string& entry) { return same_ignoring_ascii_case(entry, *name); });
  return save_and_report(core, state);
}

}  // namespace zelk::desktop_cu
