/*
 * Turns workspaces, panes, surfaces and snapshots into JSON text and back. Writing appends
 * straight to one string, each record writer calling the writers of the records inside it, so no
 * JSON tree is built. Reading goes the other way: parse_json_value makes a tree, and each record
 * reader binds its fields to a RecordReader, then asks finish for an error before handing the
 * record out. Field names and enum names are spelled out on both sides and must stay equal, or
 * stored text no longer reads back.
 */
#include "workspace/record_codec.h"

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>

#include "json/record_reader.h"
#include "json/text_parser.h"
#include "json/value_errors.h"
#include "text/utf8.h"

namespace zelk::workspace {

using Json = nlohmann::json;
using json::RecordReader;
using Error = std::optional<std::string>;

// ---------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------

namespace {

// These are the characters JSON forbids unescaped inside a string. The unsigned parameter matters:
// as a negative char, a UTF-8 byte from 0x80 up would pass the < 0x20 test and be escaped by
// mistake.
bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
  }
}

void append_escaped(std::string& out, std::string_view s) {
  out.push_back('"');
  // Runs that need no escape go in whole: a saved scrollback is a megabyte of base64.
  std::size_t run = 0;
  // Here run is the start of the text not yet copied. For a"b the quote at index 1 copies a,
  // writes the escape and sets run to 2; the append after the loop then copies b.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c)) continue;
    out.append(s, run, i - run);
    append_escape(out, c);
    run = i + 1;
  }
  // Copies what follows the last escape, or the whole text when nothing needed one; for an empty
  // text it adds nothing.
  out.append(s, run, s.size() - run);
  out.push_back('"');
}

// Text in memory may hold invalid UTF-8 (a title a shell reported, say); the snapshot
// must stay valid JSON, so such bytes become U+FFFD.
void append_text(std::string& out, std::string_view s) {
  // Valid text is escaped straight from the caller's buffer; only invalid text pays for a repaired
  // copy.
  if (text::is_valid_utf8(s)) {
    append_escaped(out, s);
  } else {
    append_escaped(out, text::decode_utf8_lossy(s));
  }
}

// The caller keeps one `first` flag per object, and the comma depends on it, so optional fields
// can be skipped without leaving a stray comma. The key goes out unescaped and must therefore be
// plain text without quotes, backslashes or control characters.
void append_key(std::string& out, bool& first, std::string_view key) {
  if (!first) out.push_back(',');
  first = false;
  out.push_back('"');
  out += key;
  out += "\":";
}

void append_bool(std::string& out, bool v) {
  out += v ? "true" : "false";
}

template <typename T>
void append_int(std::string& out, T v) {
  // The longest 64-bit values, 18446744073709551615 and -9223372036854775808, take 20 characters,
  // so to_chars cannot run out of room and ec needs no check.
  std::array<char, 24> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), end);
}

// Shortest text that reads back to the same double, always with a fraction or exponent.
void append_double(std::string& out, double v) {
  // JSON has no notation for infinity or NaN; writing them as numbers would make the whole
  // document unreadable.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  std::array<char, 40> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  std::string_view s(buf.data(), static_cast<std::size_t>(end - buf.data()));
  out += s;
  // to_chars writes 1.0 as 1, which becomes 1.0 here, so a reader still sees a floating-point
  // number. 0.5 and 1e+30 already hold a point or an e and stay as they are.
  if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_uuid(std::string& out, const Uuid& id) {
  out.push_back('"');
  out += id.to_string();
  out.push_back('"');
}

void append_time(std::string& out, TimePoint t) {
  out.push_back('"');
  out += format_timestamp(t);
  out.push_back('"');
}

// An absent value still needs something after its key, so null is written. Fields to be left out
// altogether are tested by the caller before append_key.
template <typename T, typename F>
void append_optional(std::string& out, const std::optional<T>& v, F&& write) {
  if (v) {
    write(out, *v);
  } else {
    out += "null";
  }
}

void append_opt_text(std::string& out, const std::optional<std::string>& v) {
  append_optional(out, v, [](std::string& o, const std::string& s) { append_text(o, s); });
}

void append_text_list(std::string& out, const std::vector<std::string>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    append_text(out, list[i]);
  }
  out.push_back(']');
}

}  // namespace

// Used for every time in the records. The fraction is left to the formatter's Auto setting and UTC
// is written as Z, a form that describe_bad_timestamp also knows.
std::string format_timestamp(TimePoint t) {
  return text::format_rfc3339(t, text::FractionDigits::Auto, text::UtcSuffix::Z);
}

// Two kinds of absence are used. An absent profile_id, executable, title or reported_cwd and empty
// args or scrollback leave their key out, while cwd, exit_code and error are written as null.
// Changing either changes the stored format.
void write_terminal_state_record(std::string& out, const TerminalSurfaceState& s) {
  bool first = true;
  out.push_back('{');
  append_key(out, first, "shell");
  append_text(out, s.shell);
  if (s.profile_id) {
    append_key(out, first, "profile_id");
    append_text(out, *s.profile_id);
  }
  if (s.executable) {
    append_key(out, first, "executable");
    append_text(out, *s.executable);
  }
  if (!s.args.empty()) {
    append_key(out, first, "args");
    append_text_list(out, s.args);
  }
  if (s.title) {
    append_key(out, first, "title");
    append_text(out, *s.title);
  }
  if (s.reported_cwd) {
    append_key(out, first, "reported_cwd");
    append_text(out, *s.reported_cwd);
  }
  append_key(out, first, "cwd");
  append_opt_text(out, s.cwd);
  append_key(out, first, "cols");
  append_int(out, s.cols);
  append_key(out, first, "rows");
  append_int(out, s.rows);
  append_key(out, first, "status");
  // Status names are plain ASCII literals from to_string, so the UTF-8 check of append_text is not
  // needed.
  append_escaped(out, to_string(s.status));
  append_key(out, first, "exit_code");
  append_optional(out, s.exit_code, [](std::string& o, std::int32_t v) { append_int(o, v); });
  append_key(out, first, "error");
  append_opt_text(out, s.error);
  append_key(out, first, "restart_count");
  append_int(out, s.restart_count);
  append_key(out, first, "restored_after_restart");
  append_bool(out, s.restored_after_restart);
  append_key(out, first, "restart_requested");
  append_bool(out, s.restart_requested);
  // An omitted scrollback reads back as empty text, the fallback that read_terminal_state_record
  // gives for this key.
  if (!s.scrollback_base64.empty()) {
    append_key(out, first, "scrollback_base64");
    append_text(out, s.scrollback_base64);
  }
  append_key(out, first, "scrollback_truncated");
  append_bool(out, s.scrollback_truncated);
  out.push_back('}');
}

void write_surface_record(std::string& out, const Surface& s) {
  bool first = true;
  out.push_back('{');
  append_key(out, first, "id");
  append_uuid(out, s.id);
  append_key(out, first, "surface_type");
  append_escaped(out, to_string(s.surface_type));
  append_key(out, first, "label");
  append_text(out, s.label);
  append_key(out, first, "active");
  append_bool(out, s.active);
  // The terminal key exists only when the surface has a terminal state, so the reader leaves the
  // optional empty for other surfaces.
  if (s.terminal) {
    append_key(out, first, "terminal");
    write_terminal_state_record(out, *s.terminal);
  }
  if (s.resource_path) {
    append_key(out, first, "resource_path");
    append_text(out, *s.resource_path);
  }
  out.push_back('}');
}

void write_pane_metadata_record(std::string& out, const PaneMetadata& m) {
  bool first = true;
  out.push_back('{');
  append_key(out, first, "created_at");
  append_time(out, m.created_at);
  append_key(out, first, "process_id");
  append_optional(out, m.process_id, [](std::string& o, std::uint32_t v) { append_int(o, v); });
  append_key(out, first, "title");
  append_opt_text(out, m.title);
  append_key(out, first, "custom_data");
  out.push_back('{');
  // The custom keys are free text, unlike the fixed field names, so they go through append_text
  // rather than append_key, and the commas need a flag of their own. The map iterates in sorted
  // key order, which makes equal data give equal text.
  bool first_member = true;
  for (const auto& [key, value] : m.custom_data) {
    if (!first_member) out.push_back(',');
    first_member = false;
    append_text(out, key);
    out.push_back(':');
    append_text(out, value);
  }
  out.push_back('}');
  out.push_back('}');
}

// Writes the subtree by calling itself for each child, in list order. That order carries meaning:
// split_ratio is the share of the first child. Every level of panes adds two levels of JSON, the
// children array and the pane object, which count towards the nesting limit when the text is
// parsed again.
void write_pane_record(std::string& out, const Pane& p) {
  bool first = true;
  out.push_back('{');
  append_key(out, first, "id");
  append_uuid(out, p.id);
  append_key(out, first, "label");
  append_text(out, p.label);
  append_key(out, first, "surfaces");
  out.push_back('[');
  for (std::size_t i = 0; i < p.surfaces.size(); ++i) {
    if (i) out.push_back(',');
    write_surface_record(out, p.surfaces[i]);
  }
  out.push_back(']');
  append_key(out, first, "active_surface");
  // append_uuid already has the signature append_optional calls, so it is passed without a lambda.
  append_optional(out, p.active_surface, append_uuid);
  append_key(out, first, "split_direction");
  append_optional(out, p.split_direction,
                  [](std::string& o, SplitDirection d) { append_escaped(o, to_string(d)); });
  append_key(out, first, "children");
  out.push_back('[');
  for (std::size_t i = 0; i < p.children.size(); ++i) {
    if (i) out.push_back(',');
    write_pane_record(out, p.children[i]);
  }
  out.push_back(']');
  append_key(out, first, "split_ratio");
  append_double(out, p.split_ratio);
  append_key(out, first, "metadata");
  write_pane_metadata_record(out, p.metadata);
  append_key(out, first, "maximized");
  append_bool(out, p.maximized);
  out.push_back('}');
}

void write_workspace_metadata_record(std::string& out, const WorkspaceMetadata& m) {
  bool first = true;
  out.push_back('{');
  append_key(out, first, "created_at");
  append_time(out, m.created_at);
  append_key(out, first, "updated_at");
  append_time(out, m.updated_at);
  append_key(out, first, "last_active");
  // A workspace without a last_active time gets null here, while the two other times are plain
  // values and are written in any case.
  append_optional(out, m.last_active, append_time);
  append_key(out, first, "pinned");
  append_bool(out, m.pinned);
  append_key(out, first, "tags");
  append_text_list(out, m.tags);
  append_key(out, first, "description");
  append_opt_text(out, m.description);
  append_key(out, first, "archived");
  append_bool(out, m.archived);
  append_key(out, first, "sort_order");
  append_int(out, m.sort_order);
  out.push_back('}');
}

void write_workspace_config_record(std::string& out, const WorkspaceConfig& c) {
  bool first = true;
  out.push_back('{');
  append_key(out, first, "default_shell");
  append_text(out, c.default_shell);
  append_key(out, first, "default_layout");
  append_escaped(out, to_string(c.default_layout));
  append_key(out, first, "auto_save_interval_secs");
  // The interval is a 64-bit unsigned number and is written as a bare integer, so its full range
  // is kept in the text.
  append_int(out, c.auto_save_interval_secs);
  append_key(out, first, "auto_save_enabled");
  append_bool(out, c.auto_save_enabled);
  out.push_back('}');
}

// Root panes are written in list order, and active_pane is stored as an id, not a position, so it
// still has to match a pane id after reading. That match is not tested here or in the reader.
void write_workspace_record(std::string& out, const Workspace& w) {
  bool first = true;
  out.push_back('{');
  append_key(out, first, "id");
  append_uuid(out, w.id);
  append_key(out, first, "name");
  append_text(out, w.name);
  append_key(out, first, "project_path");
  append_opt_text(out, w.project_path);
  append_key(out, first, "panes");
  out.push_back('[');
  for (std::size_t i = 0; i < w.panes.size(); ++i) {
    if (i) out.push_back(',');
    write_pane_record(out, w.panes[i]);
  }
  out.push_back(']');
  append_key(out, first, "active_pane");
  append_optional(out, w.active_pane, append_uuid);
  append_key(out, first, "metadata");
  write_workspace_metadata_record(out, w.metadata);
  append_key(out, first, "config");
  write_workspace_config_record(out, w.config);
  append_key(out, first, "group");
  append_opt_text(out, w.group);
  out.push_back('}');
}

// Wraps one workspace with its schema name, version and creation time, which lets a reader tell
// the format before it uses the content.
void write_workspace_snapshot_record(std::string& out, const WorkspaceSnapshot& s) {
  bool first = true;
  out.push_back('{');
  append_key(out, first, "schema");
  append_text(out, s.schema);
  append_key(out, first, "schema_version");
  append_int(out, s.schema_version);
  append_key(out, first, "created_at");
  append_time(out, s.created_at);
  append_key(out, first, "workspace");
  write_workspace_record(out, s.workspace);
  out.push_back('}');
}

namespace {
// Gives the append-style writers a form that returns a string; the arguments swap places because
// the writers take the output first.
template <typename T, typename W>
std::string text_of(const T& record, W&& write) {
  std::string out;
  write(out, record);
  return out;
}
}  // namespace

std::string to_json_text(const Workspace& w) {
  return text_of(w, write_workspace_record);
}
std::string to_json_text(const Pane& p) {
  return text_of(p, write_pane_record);
}
std::string to_json_text(const Surface& s) {
  return text_of(s, write_surface_record);
}
std::string to_json_text(const TerminalSurfaceState& s) {
  return text_of(s, write_terminal_state_record);
}

// ---------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------

std::expected<Json, std::string> parse_json_value(std::string_view text) {
  json::ParseOptions options;
  // Bounds how deep a document may nest. The record readers recurse through nested panes, so this
  // also bounds their stack use for any value parsed here.
  options.max_depth = kJsonNestingLimit;
  auto parsed = json::parse_text(text, options);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  // Moves the tree out of the result instead of copying it, which matters with large scrollbacks
  // inside.
  return std::move(*parsed);
}

namespace {

// These two texts complete the type error when the JSON value is not a string at all; a string
// with bad content gets its own message in read_uuid or read_time.
constexpr std::string_view kUuidExpected = "a formatted UUID string";
constexpr std::string_view kTimeExpected = "an RFC 3339 formatted date and time string";

// read_enum casts the position in these lists to the enum, so each list must keep the order of its
// enum's declaration as well as the spelling of to_string. "File" is at index 2, and
// SurfaceType::File has the value 2. A new enumerator needs its name here at the same place.
constexpr std::array<std::string_view, 4> kSurfaceTypes = {"Terminal", "Browser", "File",
                                                           "Markdown"};
constexpr std::array<std::string_view, 2> kSplitDirections = {"Horizontal", "Vertical"};
constexpr std::array<std::string_view, 4> kStatuses = {"Starting", "Running", "Exited", "Failed"};
constexpr std::array<std::string_view, 3> kLayouts = {"Tiled", "Stacked", "Single"};

// Answers an error text or nothing, and writes `out` only after the parse has succeeded; read_time
// and read_i32 keep to the same pattern.
Error read_uuid(const Json& v, Uuid& out) {
  if (!v.is_string()) return json::invalid_type(v, kUuidExpected);
  auto parsed = Uuid::parse(v.get_ref<const std::string&>());
  if (!parsed) return "UUID parsing failed: " + parsed.error();
  out = *parsed;
  return std::nullopt;
}

// Names what is wrong with a date-time text the way a date parser would: where the text
// stops short, holds a wrong character, runs on, or has fields out of range.
std::string describe_bad_timestamp(std::string_view s) {
  constexpr std::string_view kShort = "premature end of input";
  constexpr std::string_view kInvalid = "input contains invalid characters";
  // One position shared by both lambdas below. It moves past accepted characters only, so after a
  // fault it still stands on the offending one.
  std::size_t i = 0;
  // Tells running out of text from a wrong character: "2024-1" lacks the second month digit and is
  // too short, while "2024-1-05" has a '-' in its place and is invalid.
  auto digits = [&](std::size_t n) -> std::optional<std::string_view> {
    for (std::size_t k = 0; k < n; ++k, ++i) {
      if (i >= s.size()) return kShort;
      if (s[i] < '0' || s[i] > '9') return kInvalid;
    }
    return std::nullopt;
  };
  auto literal = [&](std::string_view allowed) -> std::optional<std::string_view> {
    if (i >= s.size()) return kShort;
    if (allowed.find(s[i]) == std::string_view::npos) return kInvalid;
    ++i;
    return std::nullopt;
  };
  std::optional<std::string_view> fault;
  // Keeps the first fault and answers whether to go on. With && between the steps, nothing after a
  // fault is evaluated, so the position and the message stay with the earliest problem.
  auto step = [&](std::optional<std::string_view> r) {
    if (!fault && r) fault = r;
    return !fault;
  };
  // Checks the shape only: year, month, day, a separator of T, t or space, then hours, minutes and
  // seconds. Whether the numbers make a real date is not looked at here.
  step(digits(4)) && step(literal("-")) && step(digits(2)) && step(literal("-")) &&
      step(digits(2)) && step(literal("Tt ")) && step(digits(2)) && step(literal(":")) &&
      step(digits(2)) && step(literal(":")) && step(digits(2));
  // The fraction is optional, but a point needs at least one digit after it; further digits are
  // skipped in any number.
  if (!fault && i < s.size() && s[i] == '.') {
    ++i;
    step(digits(1));
    while (!fault && i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  }
  if (!fault) {
    // The offset is required, so "2024-01-05T10:00:00" counts as too short. Z, z or a signed hh:mm
    // completes it.
    if (i >= s.size()) {
      fault = kShort;
    } else if (s[i] == 'Z' || s[i] == 'z') {
      ++i;
    } else if (s[i] == '+' || s[i] == '-') {
      ++i;
      step(digits(2)) && step(literal(":")) && step(digits(2));
    } else {
      fault = kInvalid;
    }
  }
  if (fault) return std::string(*fault);
  // The shape was complete before the end of the text, so whatever remains is surplus.
  if (i < s.size()) return "trailing input";
  // The caller comes here only after the real parser refused the text. With every shape check
  // passed, the values are left as the cause, as with month 13 in "2024-13-01T00:00:00Z".
  return "input is out of range";
}

Error read_time(const Json& v, TimePoint& out) {
  if (!v.is_string()) return json::invalid_type(v, kTimeExpected);
  const auto& s = v.get_ref<const std::string&>();
  auto parsed = text::parse_rfc3339(s);
  if (!parsed) return describe_bad_timestamp(s);
  out = *parsed;
  return std::nullopt;
}

Error read_i32(const Json& v, std::int32_t& out) {
  // Must come before the signed test, because is_number_integer is also true for unsigned values
  // and a large one would not fit the int64 read there.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Compared as unsigned 64-bit before narrowing: 2147483647 passes and 2147483648 is refused
    // instead of wrapping to a negative number.
    if (u > static_cast<std::uint64_t>(INT32_MAX)) return json::invalid_value(v, "i32");
    out = static_cast<std::int32_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < INT32_MIN || i > INT32_MAX) return json::invalid_value(v, "i32");
    out = static_cast<std::int32_t>(i);
    return std::nullopt;
  }
  // Fractional numbers such as 1.5 are neither kind of integer, so they end here with strings and
  // the rest as a type error.
  return json::invalid_type(v, "i32");
}

template <typename E, std::size_t N>
Error read_enum(const Json& v, const std::array<std::string_view, N>& names, E& out) {
  std::size_t index = 0;
  // On an error `out` keeps its earlier value; on success `index` is a position in `names`, which
  // the cast turns into the enumerator.
  if (auto err = json::read_variant(v, names, index)) return err;
  out = static_cast<E>(index);
  return std::nullopt;
}

// Wraps a record reader answering std::expected into a ValueReader storing into `out`.
template <typename T, typename F>
json::ValueReader nested(T& out, F read) {
  // Holds `out` by reference but copies `read`, so the target must outlive the returned reader.
  // The record readers meet this by keeping the record and its RecordReader as locals of the same
  // call.
  return [&out, read](const Json& v) -> Error {
    auto r = read(v);
    if (!r) return std::move(r.error());
    out = std::move(*r);
    return std::nullopt;
  };
}

// Takes readers of the other style, which fill a reference and answer an Error, such as read_uuid.
// The value is built in a local first, so after a failure the optional is not left holding a
// half-read value.
template <typename T, typename F>
json::ValueReader nested_opt(std::optional<T>& out, F read) {
  return [&out, read](const Json& v) -> Error {
    T value{};
    if (auto err = read(v, value)) return err;
    out = std::move(value);
    return std::nullopt;
  };
}

template <typename T, typename F>
json::ValueReader list_of(std::vector<T>& out, F read) {
  return [&out, read](const Json& v) -> Error {
    // Elements collect here and replace `out` only when the whole list has been read, so a bad
    // element cannot leave a partial list behind.
    std::vector<T> items;
    auto err = json::read_list(v, [&](const Json& element) -> Error {
      auto r = read(element);
      if (!r) return std::move(r.error());
      items.push_back(std::move(*r));
      return std::nullopt;
    });
    if (err) return err;
    out = std::move(items);
    return std::nullopt;
  };
}

// The action for a missing field that should simply keep the value it already has. The member's
// initial value is then the default, so changing an initialiser in the model also changes how
// older records read.
auto none = [] {};

}  // namespace

std::expected<TerminalSurfaceState, std::string> read_terminal_state_record(const Json& value) {
  TerminalSurfaceState s;
  RecordReader r(
      value, "struct TerminalSurfaceState",
      {"shell", "profile_id", "executable", "args", "title", "reported_cwd", "cwd", "cols", "rows",
       "status", "exit_code", "error", "restart_count", "restored_after_restart",
       "restart_requested", "scrollback_base64", "scrollback_truncated"});
  r.text("shell", s.shell, kDefaultShell);
  r.opt_text("profile_id", s.profile_id);
  r.opt_text("executable", s.executable);
  // The writer drops empty args, so a missing list has to read as an empty one.
  r.text_list("args", s.args, {});
  r.opt_text("title", s.title);
  r.opt_text("reported_cwd", s.reported_cwd);
  r.opt_text("cwd", s.cwd);
  // These fallbacks repeat the 120 by 40 initialisers of the struct; change them together, or a
  // stored state without a size will differ from a new one.
  r.u16("cols", s.cols, 120);
  r.u16("rows", s.rows, 40);
  // A stored state without a status describes a shell that is not running any more.
  s.status = TerminalLifecycleStatus::Exited;
  r.custom(
      "status", [&](const Json& v) { return read_enum(v, kStatuses, s.status); }, none);
  r.opt_custom("exit_code", nested_opt(s.exit_code, read_i32), none);
  r.opt_text("error", s.error);
  r.u32("restart_count", s.restart_count, 0);
  r.boolean("restored_after_restart", s.restored_after_restart, false);
  r.boolean("restart_requested", s.restart_requested, true);
  r.text("scrollback_base64", s.scrollback_base64, "");
  r.boolean("scrollback_truncated", s.scrollback_truncated, false);
  // The field calls above return nothing that is tested, so this is where a failure comes out. It
  // must run before the record is returned; on an error the partly filled record is dropped.
  if (auto err = r.finish()) return std::unexpected(std::move(*err));
  return s;
}

std::expected<Surface, std::string> read_surface_record(const Json& value) {
  Surface s;
  RecordReader r(value, "struct Surface",
                 {"id", "surface_type", "label", "active", "terminal", "resource_path"});
  r.custom("id", [&](const Json& v) { return read_uuid(v, s.id); });
  r.custom("surface_type",
           [&](const Json& v) { return read_enum(v, kSurfaceTypes, s.surface_type); });
  r.text("label", s.label);
  r.boolean("active", s.active);
  // Written out by hand because read_terminal_state_record answers an expected, whereas nested_opt
  // wants a reader that fills a reference.
  r.opt_custom(
      "terminal",
      [&](const Json& v) -> Error {
        auto t = read_terminal_state_record(v);
        if (!t) return std::move(t.error());
        s.terminal = std::move(*t);
        return std::nullopt;
      },
      none);
  r.opt_text("resource_path", s.resource_path);
  if (auto err = r.finish()) return std::unexpected(std::move(*err));
  return s;
}

std::expected<PaneMetadata, std::string> read_pane_metadata_record(const Json& value) {
  PaneMetadata m;
  RecordReader r(value, "struct PaneMetadata",
                 {"created_at", "process_id", "title", "custom_data"});
  r.custom("created_at", [&](const Json& v) { return read_time(v, m.created_at); });
  // An absent process id leaves the optional empty, which is distinct from a stored id of 0.
  r.opt_u32("process_id", m.process_id);
  r.opt_text("title", m.title);
  r.text_map("custom_data", m.custom_data);
  if (auto err = r.finish()) return std::unexpected(std::move(*err));
  return m;
}

std::expected<Pane, std::string> read_pane_record(const Json& value) {
  Pane p;
  RecordReader r(value, "struct Pane",
                 {"id", "label", "surfaces", "active_surface", "split_direction", "children",
                  "split_ratio", "metadata", "maximized"});
  r.custom("id", [&](const Json& v) { return read_uuid(v, p.id); });
  r.text("label", p.label);
  r.custom("surfaces", list_of(p.surfaces, read_surface_record));
  r.opt_custom("active_surface", nested_opt(p.active_surface, read_uuid), none);
  r.opt_custom("split_direction",
               nested_opt(p.split_direction,
                          [](const Json& v, SplitDirection& d) {
                            return read_enum(v, kSplitDirections, d);
                          }),
               none);
  // Calls this same reader for every child, so the whole subtree is read depth first and an error
  // deep inside is passed up through each level.
  r.custom("children", list_of(p.children, read_pane_record));
  r.f64("split_ratio", p.split_ratio);
  // Metadata missing as a whole is replaced by a creation time of now. When it is present, the
  // nested reader decides, and its created_at has no such fallback.
  r.custom("metadata", nested(p.metadata, read_pane_metadata_record),
           [&] { p.metadata = default_pane_metadata(); });
  r.boolean("maximized", p.maximized, false);
  if (auto err = r.finish()) return std::unexpected(std::move(*err));
  return p;
}

std::expected<WorkspaceMetadata, std::string> read_workspace_metadata_record(const Json& value) {
  WorkspaceMetadata m;
  RecordReader r(value, "struct WorkspaceMetadata",
                 {"created_at", "updated_at", "last_active", "pinned", "tags", "description",
                  "archived", "sort_order"});
  r.custom("created_at", [&](const Json& v) { return read_time(v, m.created_at); });
  r.custom("updated_at", [&](const Json& v) { return read_time(v, m.updated_at); });
  r.opt_custom("last_active", nested_opt(m.last_active, read_time), none);
  r.boolean("pinned", m.pinned);
  r.text_list("tags", m.tags);
  r.opt_text("description", m.description);
  r.boolean("archived", m.archived, false);
  // Uses read_i32 because negative positions are allowed; a missing order stays at the initial 0.
  r.custom(
      "sort_order", [&](const Json& v) { return read_i32(v, m.sort_order); }, none);
  if (auto err = r.finish()) return std::unexpected(std::move(*err));
  return m;
}

std::expected<WorkspaceConfig, std::string> read_workspace_config_record(const Json& value) {
  WorkspaceConfig c;
  RecordReader r(
      value, "struct WorkspaceConfig",
      {"default_shell", "default_layout", "auto_save_interval_secs", "auto_save_enabled"});
  r.text("default_shell", c.default_shell, kDefaultShell);
  // A missing layout leaves the Tiled set by the struct's initialiser.
  r.custom(
      "default_layout", [&](const Json& v) { return read_enum(v, kLayouts, c.default_layout); },
      none);
  // A stored config without an interval means no periodic saving; only a whole missing
  // config gets the 30 seconds of a new workspace.
  r.u64("auto_save_interval_secs", c.auto_save_interval_secs, 0);
  r.boolean("auto_save_enabled", c.auto_save_enabled, true);
  if (auto err = r.finish()) return std::unexpected(std::move(*err));
  return c;
}

std::expected<Workspace, std::string> read_workspace_record(const Json& value) {
  Workspace w;
  RecordReader r(
      value, "struct Workspace",
      {"id", "name", "project_path", "panes", "active_pane", "metadata", "config", "group"});
  r.custom("id", [&](const Json& v) { return read_uuid(v, w.id); });
  r.text("name", w.name);
  r.opt_text("project_path", w.project_path);
  r.custom("panes", list_of(w.panes, read_pane_record));
  r.opt_custom("active_pane", nested_opt(w.active_pane, read_uuid), none);
  // A workspace stored without metadata counts as made now: created, updated and last active all
  // get the present time. Incomplete metadata does not come this way but goes through its own
  // reader.
  r.custom("metadata", nested(w.metadata, read_workspace_metadata_record),
           [&] { w.metadata = fresh_workspace_metadata(); });
  r.custom("config", nested(w.config, read_workspace_config_record),
           [&] { w.config = default_workspace_config(); });
  r.opt_text("group", w.group);
  if (auto err = r.finish()) return std::unexpected(std::move(*err));
  return w;
}

std::expected<WorkspaceSnapshot, std::string> read_workspace_snapshot_record(const Json& value) {
  WorkspaceSnapshot s;
  RecordReader r(value, "struct WorkspaceSnapshot",
                 {"schema", "schema_version", "created_at", "workspace"});
  // Schema name and version are handed back as read, without comparing them to a supported value,
  // so deciding whether the format fits is left to the caller.
  r.text("schema", s.schema);
  r.u32("schema_version", s.schema_version);
  r.custom("created_at", [&](const Json& v) { return read_time(v, s.created_at); });
  // Reads the entire workspace within this call and gives no fallback action, unlike the nested
  // metadata and config of a workspace.
  r.custom("workspace", nested(s.workspace, read_workspace_record));
  if (auto err = r.finish()) return std::unexpected(std::move(*err));
  return s;
}

std::expected<SurfaceType, std::string> read_surface_type(const Json& value) {
  // The initial value is only a placeholder: a failed read returns the error, so it does not reach
  // the caller as an answer. read_split_direction works the same way.
  SurfaceType t{};
  if (auto err = read_enum(value, kSurfaceTypes, t)) return std::unexpected(std::move(*err));
  return t;
}

std::expected<SplitDirection, std::string> read_split_direction(const Json& value) {
  SplitDirection d{};
  if (auto err = read_enum(value, kSplitDirections, d)) return std::unexpected(std::move(*err));
  return d;
}

}  // namespace zelk::workspace
