/*
 * Decides whether a desktop act may run and describes the policy to callers. The act check works
 * on a state its caller has loaded but reads the foreground process itself, so its answer holds
 * for that moment. The two reports load the stored policy afresh and show an unreadable foreground
 * as an empty text instead of failing.
 */
#include "desktop_cu/gate.h"

#include "platform/x11_desktop.h"

namespace zelk::desktop_cu {
namespace {

using Json = nlohmann::json;

// The allowlist as a list literal: ["a", "b"], with quotes, backslashes and control
// characters escaped.
std::string list_literal(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
    // default handler would throw while the refusal text is being built.
    out += Json(list[i]).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return out + "]";
}

std::string foreground_or_empty() {
  auto process = foreground_window_process();
  return process ? *process : std::string();
}

}  // namespace

std::expected<std::string, std::string> foreground_window_process() {
  auto window = platform::foreground_window();
  if (!window) return std::unexpected(window.error());
  if (window->pid == 0) return std::unexpected(std::string("no pid"));
  if (window->image_path.empty()) {
    return std::unexpected("cannot read the image of process " + std::to_string(window->pid));
  }
  return window->image_path;
}

// The tests run in order and the first refusal wins. The denylist comes before the allowlist, so
// "/usr/bin/pinentry-gtk" is refused through the entry "pinentry" even when the allowlist names it
// too.
std::optional<std::string> check_desktop_cu_act_allowed(const DesktopCuState& state) {
  if (!state.enabled) return "desktop_cu disabled";
  if (state.observe_only) return "desktop_cu is observe_only \u2014 act blocked";
  auto process = foreground_window_process();
  const std::string image = process ? *process : "(unknown)";
  const std::string_view basename = process_basename(image);
  if (process_matches_list(state.denylist, basename)) {
    return "foreground process denylisted: " + image;
  }
  // An empty list would match nothing and be refused below anyway; this test gives the caller a
  // text that says what to do.
  if (state.allowlist.empty()) return "allowlist empty \u2014 add process basenames before act";
  if (process_matches_list(state.allowlist, basename)) return std::nullopt;
  return "foreground `" + image + "` not in allowlist " + list_literal(state.allowlist);
}

Json desktop_cu_status_report(core::CoreService& core) {
  const DesktopCuState state = load_desktop_cu_state(core);
  const char* note =
      !state.enabled ? "Desktop CU fail-closed (disabled). Full access does not enable it."
      : state.observe_only
          ? "Enabled in observe-only mode. Set observe_only=false + acknowledge_risk to allow act."
          : "Act enabled for allowlisted foreground processes (denylist always wins).";
  // act_available reflects the two policy flags alone. The foreground is reported but not matched
  // against the lists here, so a true value can still be followed by a refusal when the act is
  // tried.
  return Json{{"act_available", state.enabled && !state.observe_only},
              {"allowlist", state.allowlist},
              {"denylist", state.denylist},
              {"enabled", state.enabled},
              {"foreground", foreground_or_empty()},
              {"helper", "x11-xtest"},
              {"helper_available", platform::desktop_display_available()},
              {"note", note},
              {"observe_only", state.observe_only},
              {"platform", "linux"},
              {"updated_at", state.updated_at}};
}

// Gives the sizes of the lists where the status report gives the lists themselves. Observing needs
// just the enabled flag, acting also needs observe_only to be off.
Json desktop_cu_probe(core::CoreService& core) {
  const DesktopCuState state = load_desktop_cu_state(core);
  const char* reason = !state.enabled       ? "desktop_cu disabled (default)"
                       : state.observe_only ? "observe-only \u2014 act blocked"
                                            : "act available for allowlisted foreground processes";
  return Json{{"allowlist_count", state.allowlist.size()},
              {"can_act", state.enabled && !state.observe_only},
              {"can_observe", state.enabled},
              {"denylist_count", state.denylist.size()},
              {"enabled", state.enabled},
              {"foreground", foreground_or_empty()},
              {"helper_available", platform::desktop_display_available()},
              {"reason", reason}};
}

}  // namespace zelk::desktop_cu
