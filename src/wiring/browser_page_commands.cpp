// The page commands of the browser bridge: navigation and history, waiting and scrolling,
// the snapshot, the screenshot, scripts, text search, selector actions and the two
// readiness reports. Each reads its arguments, runs one bridge operation and shapes the
// reply; a bridge error answers its display text.
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "browser/surface_ops.h"
#include "json/args.h"
#include "json/optional_value.h"
#include "text/rfc3339.h"
#include "wiring/browser_commands.h"

namespace zelk::wiring {
namespace {

using browser::BridgeResult;

// Used when no wait key is given; it passes through the same conversion as a caller's number.
constexpr std::uint64_t kDefaultWaitMs = 500;
// Applies to a direct scroll command without a delta. A browser program's scroll step sends its
// own default explicitly and does not reach this one.
constexpr double kDefaultScrollDelta = 480;

// Builds the reply from a bridge result, or fails with the bridge error's display text.
template <typename T, typename Build>
Answer page_reply(BridgeResult<T> result, Build build) {
  // The builder runs only on success, so side effects placed in it, such as navigation's pin
  // update, are skipped on a bridge error. It gets the value as a modifiable lvalue of this
  // function's own parameter, which lets a builder move parts out.
  if (!result) return std::unexpected(protocol::Error(result.error().display()));
  return build(*result);
}

// The fraction cut off; negative or NaN gives 0, beyond the range the largest count.
std::uint64_t wait_milliseconds(double value) {
  // Converting a double that does not fit the integer type is undefined behaviour, so each such
  // value is caught before the cast. 1500.9 gives 1500, 0.4 gives 0 and -5 gives 0.
  if (std::isnan(value) || value <= 0) return 0;
  // The bound is 2^64, which a double holds exactly. The largest 64-bit count, 2^64 - 1, has no
  // exact double, so the test is made against the power with >=.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// The fraction cut off, clamped to 32 bits; NaN gives 0.
std::int32_t scroll_delta(double value) {
  // NaN compares false with everything and would slip past both range tests into the cast.
  if (std::isnan(value)) return 0;
  // Both 32-bit limits are exact as doubles, so comparing with them loses nothing: 3e9 gives
  // 2147483647, and -12.7 passes both tests and is cut to -12.
  if (value <= std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

// Shared by back and forward. When the bridge reports no entry the reply still has `ok` true, with
// `title` and `url` null, so a caller sees from the null `url` that there is no page to report.
nlohmann::json history_reply(
    const browser::OnSurface<std::optional<browser::PageHistoryEntry>>& moved) {
  nlohmann::json url = nullptr, title = nullptr;
  if (moved.value) {
    url = moved.value->url;
    title = json::from_optional(moved.value->title);
  }
  return {{"ok", true}, {"surface_id", moved.surface_id}, {"title", title}, {"url", url}};
}

// Confirms an action by repeating the selector it was given; the string returned by the bridge is
// not passed on.
nlohmann::json selector_reply(const std::string& selector) {
  return {{"ok", true}, {"selector", selector}};
}

// Fill and select: a selector (never under `input`) and a value (empty when absent, for the
// bridge to judge).
using SelectorEdit = BridgeResult<std::string> (*)(browser::BrowserSurfaces&, browser::SurfaceArg,
                                                   std::string_view, std::string_view);
// The one body behind fill and select, which differ only in their value keys and bridge function.
Answer edit_by_selector(WiringService& s, const nlohmann::json& args, json::Keys value_keys,
                        SelectorEdit edit) {
  // Both callers list `input` among their value keys. Accepting it here too would let one argument
  // serve as selector and value; as it is, {"input": "x"} alone answers "selector required".
  auto selector = json::arg_string_any(args, {"selector", "css", "sel"});
  if (!selector) return std::unexpected(protocol::Error::invalid_argument("selector required"));
  auto value = json::arg_string_any(args, value_keys).value_or("");
  auto id = browser_surface_arg(args);
  // The builder captures the local selector by reference, which holds because page_reply calls it
  // before returning.
  return page_reply(edit(*s.browser_surfaces, as_surface_arg(id), *selector, value),
                    [&](const std::string&) { return selector_reply(*selector); });
}

// The listed surface with the given id, else the first listed one.
const browser::BrowserSurfaceInfo* chosen_surface(
    const std::vector<browser::BrowserSurfaceInfo>& listed, const std::optional<std::string>& id) {
  // The result points into the caller's vector, which must outlive it. With surfaces a and b
  // listed, id b gives b, while no id or an unlisted one gives a; null comes only from an empty
  // list.
  if (listed.empty()) return nullptr;
  if (id) {
    for (const auto& info : listed) {
      if (info.id == *id) return &info;
    }
  }
  return &listed.front();
}

}  // namespace

// The one place that knows the spellings of the surface id for the page and locator commands. None
// means the caller named no surface, and that is passed on to the bridge as it is.
std::optional<std::string> browser_surface_arg(const nlohmann::json& args) {
  return json::arg_string_any(args, {"id", "surface_id", "surfaceId"});
}

// Callers keep the optional in a named local until the bridge call is over. Keep it that way, as
// the argument may refer to the string instead of owning it.
browser::SurfaceArg as_surface_arg(const std::optional<std::string>& id) {
  return id ? browser::SurfaceArg(*id) : std::nullopt;
}

Answer browser_navigate(WiringService& s, const nlohmann::json& args) {
  auto url = json::arg_string_any(args, {"url", "href", "path", "input"});
  if (!url) return std::unexpected(protocol::Error::invalid_argument("url required"));
  auto id = browser_surface_arg(args);
  // An explicit id wins over the pin. Navigation is the one command in this file that consults the
  // pin itself; the others hand a missing id straight to the bridge.
  if (!id) id = pinned_browser_surface_id(*s.browser_pin);
  auto navigated = browser::navigate_browser_surface(*s.browser_surfaces, as_surface_arg(id), *url);
  return page_reply(navigated, [&](const browser::OnSurface<browser::PageHistoryEntry>& done) {
    // The fetch is over before the pin's lock is taken, and the change only assigns fields, so the
    // lock is held briefly. Navigating b while a is pinned moves the pin to b. The workspace is
    // left alone, which a full set would have replaced.
    s.browser_pin->update([&](BrowserPinRecord& pin) {
      pin.surface_id = done.surface_id;
      pin.url = done.value.url;
      pin.pinned_at = text::format_rfc3339(text::now_utc());
    });
    // The address and title come from the history entry the bridge returned, not from the
    // argument.
    return nlohmann::json{
        {"mode", "preview_http_fallback"},
        {"note",
         "Agent path uses browser-bridge HTTP fetch; UI BrowserView is separate (Electron). Pin "
         "updated to this surface."},
        {"ok", true},
        {"pinned", true},
        {"surface_id", done.surface_id},
        {"title", json::from_optional(done.value.title)},
        {"url", done.value.url}};
  });
}

Answer browser_go_back(WiringService& s, const nlohmann::json& args) {
  auto id = browser_surface_arg(args);
  // The bridge does the move and history_reply shapes it; the pin is not updated, so its `url`
  // stays that of the last navigation or explicit set.
  return page_reply(browser::browser_surface_go_back(*s.browser_surfaces, as_surface_arg(id)),
                    history_reply);
}

Answer browser_go_forward(WiringService& s, const nlohmann::json& args) {
  auto id = browser_surface_arg(args);
  return page_reply(browser::browser_surface_go_forward(*s.browser_surfaces, as_surface_arg(id)),
                    history_reply);
}

Answer browser_reload(WiringService& s, const nlohmann::json& args) {
  auto id = browser_surface_arg(args);
  return page_reply(browser::browser_surface_reload(*s.browser_surfaces, as_surface_arg(id)),
                    [](const std::string& surface_id) {
                      return nlohmann::json{{"ok", true}, {"surface_id", surface_id}};
                    });
}

Answer browser_wait(WiringService& s, const nlohmann::json& args) {
  // A negative or NaN time becomes 0 here instead of being refused.
  const std::uint64_t ms = wait_milliseconds(
      json::arg_f64_any(args, {"ms", "timeout", "wait"}).value_or(kDefaultWaitMs));
  auto id = browser_surface_arg(args);
  return page_reply(
      browser::browser_surface_wait(*s.browser_surfaces, as_surface_arg(id), ms),
      [ms](const std::string&) {
        // The bridge was given the uncapped number; the reply reports it cut to the longest wait
        // allowed, so a huge request is not echoed back as if it had been waited out.
        return nlohmann::json{{"ms", std::min(ms, browser::kMaxPageWaitMs)}, {"ok", true}};
      });
}

Answer browser_scroll(WiringService& s, const nlohmann::json& args) {
  const std::int32_t delta = scroll_delta(
      json::arg_f64_any(args, {"delta_y", "deltaY", "dy", "y"}).value_or(kDefaultScrollDelta));
  auto id = browser_surface_arg(args);
  return page_reply(browser::browser_surface_scroll(*s.browser_surfaces, as_surface_arg(id), delta),
                    [delta](const std::string&) {
                      // Reports the delta after cutting and clamping: a request for 10.9 shows 10.
                      return nlohmann::json{{"delta_y", delta}, {"ok", true}};
                    });
}

Answer browser_snapshot(WiringService& s, const nlohmann::json& args) {
  // Any present value that is not false asks for the interactive listing.
  const nlohmann::json* flag = json::member(args, "interactive");
  // A missing flag also means interactive. The type test has to come before get<bool>, which
  // throws on a value that is not a boolean; so 0 or the string "false" still counts as true.
  const bool interactive = flag == nullptr || !flag->is_boolean() || flag->get<bool>();
  auto id = browser_surface_arg(args);
  return page_reply(
      browser::browser_surface_snapshot(*s.browser_surfaces, as_surface_arg(id), interactive),
      [](browser::OnSurface<browser::PageSnapshot>& taken) {
        // Entries of a braced list are evaluated left to right, so the text is already moved out
        // when the later ones run. None of them may rely on snap.html.
        browser::PageSnapshot& snap = taken.value;
        // The page moves into the reply: it can be megabytes.
        return nlohmann::json{{"html", std::move(snap.html)},
                              {"mode", "semantic_http_bridge"},
                              {"ok", true},
                              {"refs", browser::snapshot_refs_to_json(snap)},
                              {"reset_refs", true},
                              {"snapshot", snap.snapshot},
                              {"surface_id", taken.surface_id},
                              {"title", snap.title},
                              {"url", snap.url}};
      });
}

Answer browser_take_screenshot(WiringService& s, const nlohmann::json& args) {
  auto id = browser_surface_arg(args);
  return page_reply(
      browser::browser_surface_take_screenshot(*s.browser_surfaces, as_surface_arg(id)),
      [](const browser::OnSurface<std::vector<std::uint8_t>>& shot) {
        // A byte vector becomes a JSON array of numbers, not a base64 string: bytes 1, 2, 255 give
        // [1,2,255]. The surface id is not part of the reply.
        return nlohmann::json(shot.value);
      });
}

Answer browser_execute_script(WiringService& s, const nlohmann::json& args) {
  auto script = json::arg_string_any(args, {"script", "code", "js", "expression", "input"});
  if (!script) return std::unexpected(protocol::Error::invalid_argument("script required"));
  auto id = browser_surface_arg(args);
  return page_reply(
      browser::browser_surface_execute_script(*s.browser_surfaces, as_surface_arg(id), *script),
      [](const browser::OnSurface<std::string>& ran) {
        // The same text goes under both keys, so readers of either one find it.
        return nlohmann::json{
            {"output", ran.value}, {"result", ran.value}, {"surface_id", ran.surface_id}};
      });
}

Answer browser_find(WiringService& s, const nlohmann::json& args) {
  auto text = json::arg_string_any(args, {"text", "query", "q", "input"});
  if (!text) return std::unexpected(protocol::Error::invalid_argument("text required"));
  auto id = browser_surface_arg(args);
  return page_reply(
      browser::browser_surface_find_text(*s.browser_surfaces, as_surface_arg(id), *text),
      [](const browser::OnSurface<std::vector<std::string>>& found) {
        // The reply is the bare array; when the bridge finds nothing and reports no error, that is
        // a successful [].
        return nlohmann::json(found.value);
      });
}

Answer browser_click(WiringService& s, const nlohmann::json& args) {
  // A click has no second value, so here `input` can stand for the selector, unlike in fill and
  // select.
  auto selector = json::arg_string_any(args, {"selector", "css", "sel", "input"});
  if (!selector) return std::unexpected(protocol::Error::invalid_argument("selector required"));
  auto id = browser_surface_arg(args);
  return page_reply(
      browser::browser_surface_click(*s.browser_surfaces, as_surface_arg(id), *selector),
      [&](const std::string&) { return selector_reply(*selector); });
}

Answer browser_fill(WiringService& s, const nlohmann::json& args) {
  return edit_by_selector(s, args, {"value", "text", "input"}, browser::browser_surface_fill);
}

Answer browser_select(WiringService& s, const nlohmann::json& args) {
  return edit_by_selector(s, args, {"value", "option", "input"}, browser::browser_surface_select);
}

Answer browser_ready(WiringService& s, const nlohmann::json& args) {
  // The list is kept in a local because the chosen surface is a pointer into it.
  const std::vector<browser::BrowserSurfaceInfo> listed = s.browser_surfaces->list();
  const auto* surface = chosen_surface(listed, browser_surface_arg(args));
  if (surface == nullptr) {
    // No surface is an ordinary answer with `ok` false, so polling for readiness does not produce
    // errors.
    return nlohmann::json{{"ok", false}, {"ready", false}, {"reason", "no browser surface"}};
  }
  const std::string url = surface->current_url.value_or("");
  // Both conditions are needed: a surface that has no address yet is not ready even where the web
  // view is available. `ok` repeats this value, so false here does not mean that the command
  // failed.
  const bool ready = !url.empty() && surface->webview2_available;
  return nlohmann::json{{"ok", ready},
                        {"ready", ready},
                        {"surface_id", surface->id},
                        {"title", json::from_optional(surface->title)},
                        {"url", url},
                        {"webview2_available", surface->webview2_available}};
}

Answer browser_console_list(WiringService& s, const nlohmann::json& args) {
  const std::vector<browser::BrowserSurfaceInfo> listed = s.browser_surfaces->list();
  const auto* surface = chosen_surface(listed, browser_surface_arg(args));
  if (surface == nullptr) {
    return nlohmann::json{
        {"messages", nlohmann::json::array()}, {"ok", false}, {"reason", "no browser surface"}};
  }
  // The empty list comes with `not_captured`, so that a caller does not read it as a page that
  // logged nothing.
  return nlohmann::json{{"messages", nlohmann::json::array()},
                        {"not_captured",
                         "DevTools console events are not captured by the Windows HTTP bridge; use "
                         "zelk_browser_eval to probe the page directly."},
                        {"ok", true},
                        {"surface_id", surface->id}};
}

}  // namespace zelk::wiring
