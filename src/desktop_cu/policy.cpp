/*
 * Covers the life of the policy record: its defaults, its JSON text, its way to and from the
 * store, and the name matching used on its lists. Whatever cannot be read falls back to the
 * default state, which is disabled and observe-only with the built-in denylist. Load and save take
 * no lock themselves, so a change has to hold policy_change_mutex across both.
 */
#include "desktop_cu/policy.h"

#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "core/service.h"
#include "json/text_record.h"
#include "text/ascii.h"
#include "text/rfc3339.h"

namespace zelk::desktop_cu {

// Entries are matched as parts of a basename, so "polkit" also covers "polkit-agent-helper-1". A
// very short entry would block many unrelated programs.
std::vector<std::string> default_desktop_cu_denylist() {
  return {"consent.exe", "logonui.exe", "lockapp.exe", "credentialuibroker.exe",
          "windows.security.center", "systemsettings.exe",
          // The Linux credential prompts and lock screens.
          "pinentry", "gcr-prompter", "polkit", "ssh-askpass", "xscreensaver", "i3lock",
          "xsecurelock", "light-locker"};
}

std::string now_rfc3339() {
  return text::format_rfc3339(text::now_utc(), text::FractionDigits::Auto,
                              text::UtcSuffix::PlusZero);
}

// The time is that of the call, so while no record is stored each load reports a new updated_at.
DesktopCuState default_desktop_cu_state() {
  DesktopCuState state;
  state.denylist = default_desktop_cu_denylist();
  state.updated_at = now_rfc3339();
  return state;
}

// The ordered type keeps the keys as inserted; the plain JSON type would sort them by name.
std::string write_desktop_cu_state(const DesktopCuState& state) {
  nlohmann::ordered_json record;
  record["enabled"] = state.enabled;
  record["allowlist"] = state.allowlist;
  record["denylist"] = state.denylist;
  record["observe_only"] = state.observe_only;
  record["updated_at"] = state.updated_at;
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

DesktopCuState read_desktop_cu_state(std::string_view text) {
  DesktopCuState state;
  // Set before the read, so a record without a denylist key keeps the built-in list.
  state.denylist = default_desktop_cu_denylist();
  json::TextRecord record{
      "struct DesktopCuState",
      {
          {"enabled", [&](json::TextValue& v) { return v.boolean(state.enabled); }, [] {}},
          {"allowlist", [&](json::TextValue& v) { return v.text_list(state.allowlist); }, [] {}},
          {"denylist",
           [&](json::TextValue& v) {
             // A stored list takes the place of the built-in one and is not added to it, so a
             // stored empty list leaves no denylist.
             state.denylist.clear();
             return v.text_list(state.denylist);
           },
           [] {}},
          {"observe_only", [&](json::TextValue& v) { return v.boolean(state.observe_only); },
           [] {}},
          {"updated_at", [&](json::TextValue& v) { return v.text(state.updated_at); }},
      }};
  // A fault drops the whole partly filled state. A record that says enabled and breaks off later
  // therefore does not leave control switched on.
  if (json::read_record_text(text, record)) return default_desktop_cu_state();
  return state;
}

DesktopCuState load_desktop_cu_state(core::CoreService& core) {
  auto store = core.store_handle();
  if (!store) return default_desktop_cu_state();
  auto text = core::get_app_state(*store, kPolicyKey);
  // A store error and a missing row are treated alike.
  if (!text || !*text) return default_desktop_cu_state();
  return read_desktop_cu_state(**text);
}

std::expected<void, std::string> save_desktop_cu_state(core::CoreService& core,
                                                       const DesktopCuState& state) {
  auto store = core.store_handle();
  if (!store) return {};
  auto saved = core::set_app_state(*store, kPolicyKey, write_desktop_cu_state(state));
  if (!saved) return std::unexpected(saved.error().to_string());
  return {};
}

std::mutex& policy_change_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The result is a view into the argument, so the path has to outlive it. "/usr/bin/xterm" gives
// "xterm", and a path ending in a separator gives an empty name.
std::string_view process_basename(std::string_view image_path) {
  const auto cut = image_path.find_last_of("/\\");
  return cut == std::string_view::npos ? image_path : image_path.substr(cut + 1);
}

// An empty entry would match every basename, since an empty text is found in any text. Entries
// must therefore be kept from being blank before they are stored.
bool process_matches_list(const std::vector<std::string>& list, std::string_view basename) {
  const std::string lowered = text::ascii_lower(basename);
  for (const auto& entry : list) {
    if (lowered.find(text::ascii_lower(entry)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace zelk::desktop_cu
