// Task spaces: a named claim on one browser surface, kept in the pin. Opening a name the pin
// already holds reuses its surface; the names compare without regard to ASCII case.
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "json/optional_value.h"
#include "text/ascii.h"
#include "text/rfc3339.h"
#include "text/utf8.h"
#include "text/uuid.h"
#include "wiring/browser_args.h"
#include "wiring/browser_commands.h"
#include "wiring/browser_dispatcher.h"

namespace zelk::wiring {
namespace {

// Marks a pin's workspace id as a task space: opening and closing by name add it, and listing
// strips it again.
constexpr std::string_view kLabelPrefix = "task:";

std::string task_space_label(std::string_view name) {
  return std::string(kLabelPrefix) + std::string(name);
}

bool holds_label(const BrowserPinRecord& pin, std::string_view label) {
  return pin.workspace_id && text::ascii_equals_nocase(*pin.workspace_id, label);
}

// An empty id counts as no surface, just like an absent one.
bool names_surface(const BrowserPinRecord& pin) {
  return pin.surface_id && !pin.surface_id->empty();
}

// Loads the URL into the space's surface; the space stands whether or not the page loads.
void open_in_space(WiringService& s, const std::string& surface_id,
                   const std::optional<std::string>& url) {
  if (!url) return;
  (void)dispatch_browser_command(s, "browser_navigate",
                                 {{"surface_id", surface_id}, {"url", *url}});
}

// This is an ordinary answer with `ok` false, not a protocol error, so callers have to look at the
// field.
nlohmann::json not_found_reply() {
  return {{"closed", false}, {"error", "task space not found"}, {"ok", false}};
}

}  // namespace

// Reuses the pinned surface when the label matches, else creates a surface, pins it and then loads
// the page. There is one pin, so opening a different name replaces the claim that was held before.
Answer browser_task_space_open(WiringService& s, const nlohmann::json& args) {
  // Without a name one is made from the first eight characters of a new UUID, in the form
  // "task-1b4e28ba".
  const std::string name = json::arg_string_any(args, {"name", "task", "title"})
                               .value_or("task-" + text::Uuid::new_v4().to_string().substr(0, 8));
  // Only the label is trimmed; the reply repeats the name as it was read.
  const std::string label = task_space_label(text::trim_whitespace(name));
  // The flag is only repeated in the reply; it has no influence on how the surface is created.
  const bool isolated = read_present_flag(args, {"isolated", "ephemeral"}, true);
  auto url = json::arg_string_any(args, {"url", "href"});

  const BrowserPinRecord pinned = s.browser_pin->get();
  // Both tests are needed: a pin with the right label but no surface has nothing to reuse, so a
  // new surface is created for it.
  if (holds_label(pinned, label) && names_surface(pinned)) {
    open_in_space(s, *pinned.surface_id, url);
    return nlohmann::json{{"isolated", isolated},
                          {"mode", "host_task_space"},
                          {"name", name},
                          {"reused", true},
                          {"surface_id", *pinned.surface_id}};
  }

  auto created = dispatch_browser_command(s, "browser_surface_create", nlohmann::json::object());
  if (!created) return std::unexpected(std::move(created.error()));
  auto surface_id = json::arg_string_any(*created, {"id", "surface_id"});
  if (!surface_id || surface_id->empty()) {
    return std::unexpected(protocol::Error("failed to create task space surface"));
  }
  // The pin is written only once the new surface has a usable id, so the failures above leave the
  // earlier claim untouched. The fields change in one update, and the page is loaded after it.
  s.browser_pin->update([&](BrowserPinRecord& pin) {
    pin.surface_id = *surface_id;
    pin.workspace_id = label;
    pin.pinned_at = text::format_rfc3339(text::now_utc());
    if (url) pin.url = *url;
  });
  open_in_space(s, *surface_id, url);
  return nlohmann::json{
      {"isolated", isolated},
      {"mode", "host_task_space"},
      {"name", name},
      {"note",
       "Host bridge task spaces are pin+surface based; Electron path uses ephemeral partitions."},
      {"reused", false},
      {"surface_id", *surface_id}};
}

Answer browser_task_space_list(WiringService& s, const nlohmann::json&) {
  const BrowserPinRecord pin = s.browser_pin->get();
  nlohmann::json spaces = nlohmann::json::array();
  // A workspace id without the prefix is not a task space and gives an empty list. "task:Pay" is
  // listed as "Pay", and there is at most one entry.
  if (pin.workspace_id && pin.workspace_id->starts_with(kLabelPrefix)) {
    spaces.push_back({{"isolated", true},
                      {"name", pin.workspace_id->substr(kLabelPrefix.size())},
                      {"surface_id", json::from_optional(pin.surface_id)},
                      {"url", json::from_optional(pin.url)}});
  }
  // Elements in braces are evaluated from left to right, so the count is read before the array is
  // moved away.
  return nlohmann::json{{"count", spaces.size()}, {"task_spaces", std::move(spaces)}};
}

Answer browser_task_space_close(WiringService& s, const nlohmann::json& args) {
  auto name = json::arg_string_any(args, {"name", "task"});
  auto id = browser_surface_arg(args);
  std::optional<std::string> closed_surface;
  bool matched = false;
  // The surface closes under the pin's lock (pin, then registry), so no open can claim the
  // space in between.
  s.browser_pin->update([&](BrowserPinRecord& pin) {
    // A given name decides alone; the id is compared only when there is no name. An absent id
    // matches nothing, even if the pin has no surface either.
    if (name) {
      matched = holds_label(pin, task_space_label(*name));
    } else {
      matched = id && pin.surface_id == *id;
    }
    if (!matched) return;
    // The id is copied before the fields are reset, since both the close below and the reply still
    // need it.
    if (names_surface(pin)) closed_surface = pin.surface_id;
    pin.surface_id.reset();
    pin.workspace_id.reset();
    pin.url.reset();
    if (closed_surface) {
      (void)dispatch_browser_command(s, "browser_surface_close", {{"id", *closed_surface}});
    }
  });
  // A matching pin that named no surface has been cleared by now, yet it is answered as not found
  // too, because nothing was closed.
  if (!closed_surface) return not_found_reply();
  return nlohmann::json{{"closed", true}, {"ok", true}, {"surface_id", *closed_surface}};
}

}  // namespace zelk::wiring
