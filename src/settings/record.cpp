/*
 * Turns the settings record into JSON and back, and holds its default values. One `visit` overload
 * per record lists the fields, and small visitor types give that list its meaning: collecting
 * keys, reading a parsed value, preparing a text reader or writing. Sections recurse through the
 * same overloads. The public functions at the end each start one such walk over `AppSettings`, so
 * a field added to `visit` reaches the readers and writers together.
 */
#include "settings/record.h"

#include <concepts>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "json/record_reader.h"
#include "json/text_record.h"

namespace zelk::settings {
namespace {

// Each record's fields, once, in declaration order. A visitor sees every field with its key;
// the readers, the writers and the key lists below are all built from these.
template <typename S, typename T>
concept Is = std::same_as<std::remove_const_t<S>, T>;

// `Is` ignores const, so this one list serves the readers, which pass a mutable record, and the
// writer, which passes a const one. The constraint picks the overload by record type.
template <typename V, typename S>
requires Is<S, TerminalSettings>
void visit(V& v, S& t) {
  v.text("font_family", t.font_family);
  v.text("cursor_style", t.cursor_style);
  v.u32("scrollback_lines", t.scrollback_lines);
  // The one optional text among the records; unset is written as null and not left out.
  v.opt_text("profile_id", t.profile_id);
  v.text("custom_executable", t.custom_executable);
  v.text_list("custom_args", t.custom_args);
  v.boolean("confirm_multi_line_paste", t.confirm_multi_line_paste);
  v.boolean("allow_osc52_clipboard_write", t.allow_osc52_clipboard_write);
  v.boolean("terminal_notifications", t.terminal_notifications);
}

template <typename V, typename S>
requires Is<S, WorkspacePrefs>
void visit(V& v, S& w) {
  v.u32("auto_save_interval", w.auto_save_interval);
  v.text("default_layout", w.default_layout);
  v.text("startup_behavior", w.startup_behavior);
  v.boolean("confirm_before_close", w.confirm_before_close);
  v.u32("max_recent_workspaces", w.max_recent_workspaces);
}

template <typename V, typename S>
requires Is<S, GitPrefs>
void visit(V& v, S& g) {
  v.text("default_branch", g.default_branch);
  v.text("push_behavior", g.push_behavior);
  v.u32("auto_fetch_interval", g.auto_fetch_interval);
  v.boolean("sign_commits", g.sign_commits);
  v.boolean("prune_on_fetch", g.prune_on_fetch);
  v.boolean("show_inline_blame", g.show_inline_blame);
}

template <typename V, typename S>
requires Is<S, AgentPrefs>
void visit(V& v, S& a) {
  v.text("default_mode", a.default_mode);
  v.text("tool_safety_level", a.tool_safety_level);
  v.u32("max_tokens", a.max_tokens);
  v.f64("temperature", a.temperature);
  v.boolean("streaming_enabled", a.streaming_enabled);
  v.boolean("auto_approve_safe_tools", a.auto_approve_safe_tools);
  v.u32("max_context_messages", a.max_context_messages);
}

template <typename V, typename S>
requires Is<S, BrowserPrefs>
void visit(V& v, S& b) {
  v.text("homepage", b.homepage);
  v.boolean("hide_on_overlay", b.hide_on_overlay);
  v.boolean("open_external_default", b.open_external_default);
}

// The order is part of the format: the array form is read by position and the stored text is
// written in this order, so a field put in the middle shifts those after it. `browser` has to stay
// last, because a short array may lack only its final element.
template <typename V, typename S>
requires Is<S, AppSettings>
void visit(V& v, S& s) {
  v.u32("schema_version", s.schema_version);
  v.text("theme", s.theme);
  v.u32("font_size", s.font_size);
  v.text("locale", s.locale);
  v.boolean("notifications_enabled", s.notifications_enabled);
  v.text_list("notification_channels", s.notification_channels);
  v.section("terminal", s.terminal);
  v.section("workspace", s.workspace);
  v.section("git", s.git);
  v.section("agent", s.agent);
  // The one root key that may be absent (and the one element a short array may lack).
  v.section("browser", s.browser, default_browser_prefs);
}

// These names are handed to the JSON readers as the name of the record being read; each section
// has its own, so an inner record is not taken for the root.
constexpr std::string_view record_name(const TerminalSettings&) {
  return "struct TerminalSettings";
}
constexpr std::string_view record_name(const WorkspacePrefs&) {
  return "struct WorkspacePrefs";
}
constexpr std::string_view record_name(const GitPrefs&) {
  return "struct GitPrefs";
}
constexpr std::string_view record_name(const AgentPrefs&) {
  return "struct AgentPrefs";
}
constexpr std::string_view record_name(const BrowserPrefs&) {
  return "struct BrowserPrefs";
}
constexpr std::string_view record_name(const AppSettings&) {
  return "struct AppSettings";
}

// Visitor that notes the key of each field and ignores the value. A section adds just its own key
// without going into it, so `AppSettings` gives 11 keys: six values and five sections.
struct KeyList {
  // The views point at the string literals in `visit`, so they stay valid after the list is moved
  // away.
  std::vector<std::string_view> keys;
  template <typename T>
  void add(std::string_view key, const T&) {
    keys.push_back(key);
  }
  void text(std::string_view k, const std::string& x) { add(k, x); }
  void u32(std::string_view k, const std::uint32_t& x) { add(k, x); }
  void f64(std::string_view k, const double& x) { add(k, x); }
  void boolean(std::string_view k, const bool& x) { add(k, x); }
  void text_list(std::string_view k, const std::vector<std::string>& x) { add(k, x); }
  void opt_text(std::string_view k, const std::optional<std::string>& x) { add(k, x); }
  // The pack takes the optional default function, so one template matches sections with and
  // without a fallback.
  template <typename S, typename... Fallback>
  void section(std::string_view k, const S& x, Fallback...) {
    add(k, x);
  }
};

// --- Reading a parsed value -------------------------------------------------------------

template <typename S>
std::optional<std::string> read_value(const nlohmann::json& value, S& out);

// Visitor that passes each field to the `RecordReader` with the type the field needs. It holds
// only a reference, so the reader must outlive it.
struct ValueFields {
  json::RecordReader& r;
  void text(std::string_view k, std::string& x) { r.text(k, x); }
  void u32(std::string_view k, std::uint32_t& x) { r.u32(k, x); }
  void f64(std::string_view k, double& x) { r.f64(k, x); }
  void boolean(std::string_view k, bool& x) { r.boolean(k, x); }
  void text_list(std::string_view k, std::vector<std::string>& x) { r.text_list(k, x); }
  void opt_text(std::string_view k, std::optional<std::string>& x) { r.opt_text(k, x); }
  // Recurses into `read_value` for the inner record and hands its error, if there is one, back to
  // the outer reader. That mutual recursion is why `read_value` is declared ahead.
  template <typename S>
  void section(std::string_view k, S& x) {
    r.custom(k, [&x](const nlohmann::json& v) { return read_value(v, x); });
  }
  // The third argument of `custom` covers an absent key: the section then takes its default record
  // instead of counting as missing.
  template <typename S>
  void section(std::string_view k, S& x, S (*fallback)()) {
    r.custom(
        k, [&x](const nlohmann::json& v) { return read_value(v, x); },
        [&x, fallback] { x = fallback(); });
  }
};

// Walks the fields twice, because the reader needs the full key list when it is built, before the
// first field is read. Gives no value on success and the message otherwise; `out` may then be
// partly filled, so callers drop it.
template <typename S>
std::optional<std::string> read_value(const nlohmann::json& value, S& out) {
  KeyList keys;
  visit(keys, out);
  json::RecordReader reader(value, std::string(record_name(out)), std::move(keys.keys));
  ValueFields fields{reader};
  visit(fields, out);
  return reader.finish();
}

// --- Reading text -------------------------------------------------------------------------

template <typename S>
json::TextRecord text_record(S& out);

// Visitor that reads nothing itself. It stores one callback per field, and the callbacks run
// later, while the text is being parsed. They hold references into the record being filled, which
// must therefore outlive the `TextRecord`.
struct TextFields {
  json::TextRecord& record;
  template <typename Read>
  void add(std::string_view k, Read read) {
    record.fields.push_back({k, std::move(read)});
  }
  void text(std::string_view k, std::string& x) {
    add(k, [&x](json::TextValue& v) { return v.text(x); });
  }
  void u32(std::string_view k, std::uint32_t& x) {
    add(k, [&x](json::TextValue& v) { return v.u32(x); });
  }
  void f64(std::string_view k, double& x) {
    add(k, [&x](json::TextValue& v) { return v.f64(x); });
  }
  void boolean(std::string_view k, bool& x) {
    add(k, [&x](json::TextValue& v) { return v.boolean(x); });
  }
  void text_list(std::string_view k, std::vector<std::string>& x) {
    add(k, [&x](json::TextValue& v) { return v.text_list(x); });
  }
  // Absent from an object means none; an array must still hold its element.
  void opt_text(std::string_view k, std::optional<std::string>& x) {
    add(k, [&x](json::TextValue& v) { return v.opt_text(x); });
    // `back()` is the field that `add` has just pushed, so this line has to follow it.
    record.fields.back().on_absent = [&x] { x.reset(); };
  }
  template <typename S>
  void section(std::string_view k, S& x) {
    // The inner field table is built when the parser reaches the section, not during the walk.
    add(k, [&x](json::TextValue& v) { return v.record(text_record(x)); });
  }
  template <typename S>
  void section(std::string_view k, S& x, S (*fallback)()) {
    // Taken before the section is pushed, so it counts only the fields ahead of it: for
    // `AppSettings` that is 10, and an array of 10 elements is accepted while the 11th, `browser`,
    // is filled by the fallback. Taken after the push it would be 11 and the short array would
    // fail.
    record.min_elements = record.fields.size();
    section(k, x);
    record.fields.back().on_absent = [&x, fallback] { x = fallback(); };
  }
};

// Builds the field table for `out`. The callbacks refer to the fields of `out` and not to
// `record`, so returning the table leaves them valid.
template <typename S>
json::TextRecord text_record(S& out) {
  json::TextRecord record{record_name(out), {}};
  TextFields fields{record};
  visit(fields, out);
  return record;
}

// --- Writing ------------------------------------------------------------------------------

template <typename Json>
struct Writer {
  // Starts as an object, not null. The Json type decides the key order: `nlohmann::json` sorts
  // keys, `ordered_json` keeps the order of the visit.
  Json out = Json::object();
  template <typename T>
  void put(std::string_view k, const T& x) {
    out[std::string(k)] = x;
  }
  void text(std::string_view k, const std::string& x) { put(k, x); }
  void u32(std::string_view k, const std::uint32_t& x) { put(k, x); }
  void f64(std::string_view k, const double& x) { put(k, x); }
  void boolean(std::string_view k, const bool& x) { put(k, x); }
  void text_list(std::string_view k, const std::vector<std::string>& x) { put(k, x); }
  void opt_text(std::string_view k, const std::optional<std::string>& x) {
    if (x) {
      put(k, *x);
    } else {
      put(k, nullptr);
    }
  }
  template <typename S, typename... Fallback>
  void section(std::string_view k, const S& x, Fallback...) {
    // The same Json type as the outer writer, so the key order rule holds inside sections too. The
    // fallback is ignored here: a section is written even when it equals its default.
    Writer inner;
    visit(inner, x);
    out[std::string(k)] = std::move(inner.out);
  }
};

template <typename Json>
Json write(const AppSettings& settings) {
  Writer<Json> writer;
  visit(writer, settings);
  // The move is needed because a member of a local object is not moved on return by itself.
  return std::move(writer.out);
}

}  // namespace

// Designated initializers must follow the declaration order in the header, here and in the
// functions below.
TerminalSettings default_terminal_settings() {
  return {.font_family = "Cascadia Code, Fira Code, JetBrains Mono, monospace",
          .cursor_style = "block",
          .scrollback_lines = 5000,
          .profile_id = std::nullopt,
          .custom_executable = "",
          .custom_args = {},
          .confirm_multi_line_paste = true,
          .allow_osc52_clipboard_write = false,
          .terminal_notifications = true};
}

WorkspacePrefs default_workspace_prefs() {
  return {.auto_save_interval = 30,
          .default_layout = "tabs",
          .startup_behavior = "restore",
          .confirm_before_close = true,
          .max_recent_workspaces = 10};
}

// The fetch interval of 300 seconds is five minutes, well under the one-day limit that normalising
// sets.
GitPrefs default_git_prefs() {
  return {.default_branch = "main",
          .push_behavior = "simple",
          .auto_fetch_interval = 300,
          .sign_commits = false,
          .prune_on_fetch = true,
          .show_inline_blame = false};
}

// "chat" and "confirm" are also what the upgrade of older records falls back to, and the numbers
// lie inside the ranges of `normalize_app_settings`. Keep both places in step.
AgentPrefs default_agent_prefs() {
  return {.default_mode = "chat",
          .tool_safety_level = "confirm",
          .max_tokens = 8192,
          .temperature = 0.7,
          .streaming_enabled = true,
          .auto_approve_safe_tools = true,
          .max_context_messages = 50};
}

// Serves three cases: part of the full default record, the fallback for an absent `browser` key,
// and the replacement for an empty homepage during an upgrade.
BrowserPrefs default_browser_prefs() {
  return {.homepage = std::string(kDefaultHomepage),
          .hide_on_overlay = true,
          .open_external_default = false};
}

// Not the same as a value-initialised `AppSettings`, whose numbers are 0 and texts empty. The
// readers start from that empty record, so these defaults do not fill in for keys absent from the
// input, `browser` apart.
AppSettings default_app_settings() {
  return {.schema_version = kSchemaVersion,
          .theme = "catppuccin-mocha",
          .font_size = 13,
          .locale = "zh-CN",
          .notifications_enabled = true,
          .notification_channels = {"toast"},
          .terminal = default_terminal_settings(),
          .workspace = default_workspace_prefs(),
          .git = default_git_prefs(),
          .agent = default_agent_prefs(),
          .browser = default_browser_prefs()};
}

// On failure the partly read record goes away with this scope and the caller gets only the
// message.
std::expected<AppSettings, std::string> read_app_settings(const nlohmann::json& value) {
  AppSettings settings;
  if (auto error = read_value(value, settings)) return std::unexpected(std::move(*error));
  return settings;
}

// The temporary field table refers to `settings` and lasts until the call returns, which covers
// the whole parse.
std::expected<AppSettings, json::TextError> read_app_settings_text(std::string_view text) {
  AppSettings settings;
  if (auto error = json::read_record_text(text, text_record(settings))) {
    return std::unexpected(std::move(*error));
  }
  return settings;
}

nlohmann::json app_settings_to_json(const AppSettings& settings) {
  return write<nlohmann::json>(settings);
}

// An indent of -1 gives the compact form. The replace handler puts U+FFFD in place of invalid
// UTF-8, where the default handler would throw; other non-ASCII text is written unescaped.
std::string app_settings_stored_text(const AppSettings& settings) {
  return write<nlohmann::ordered_json>(settings).dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Differs from the stored form only in its indent of 2, so changes to the key order or the
// handling of bad bytes belong in both.
std::string app_settings_export_text(const AppSettings& settings) {
  return write<nlohmann::ordered_json>(settings).dump(
      2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zelk::settings
