/*
 * Reads MCP servers, project folders and rule front matter out of JSON, JSON lines, TOML and rule
 * text. parse_toml_sections builds the section map that read_codex_mcp_servers walks; the JSON
 * readers parse a whole document or go line by line. Entries and lines that do not fit are passed
 * over and the rest is kept, so a short result is no sign of an error. The functions work on text
 * already in memory and keep no state between calls.
 */
#include "alignment/client_formats.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "alignment/client_config.h"
#include "json/text_parser.h"
#include "text/ascii.h"

namespace zelk::alignment {
namespace {

using nlohmann::json;

// Absent text and text that does not parse both become none, so the readers need only one test.
std::optional<json> strict_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = zelk::json::parse_text(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string without_double_quotes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '"') out += c;
  }
  return out;
}

// The pieces between separators outside quotes; a quote opened by ' or " closes only on the
// same character, and backslashes escape nothing.
std::vector<std::string_view> split_outside_quotes(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  char open = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (open != 0) {
      if (c == open) open = 0;
    } else if (c == '"' || c == '\'') {
      open = c;
    } else if (c == separator) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece is added even when empty, so the result has at least one element, and
  // parse_toml_sections relies on that when it calls front(). A quote left open runs to the end:
  // `'a,b` stays one piece.
  out.push_back(text.substr(start));
  return out;
}

std::optional<double> toml_number(std::string_view text) {
  // from_chars accepts no leading plus, so one is taken off here; the next test refuses a second,
  // as in "++1".
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text: "12ab" stops at "a" and gives none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A missing key, passed as null, and a value that is no array both give an empty list; items that
// are no strings are left out.
std::vector<std::string> string_items(const TomlValue* value) {
  std::vector<std::string> out;
  if (value == nullptr) return out;
  if (const auto* items = std::get_if<TomlArray>(&value->value)) {
    for (const auto& item : *items) {
      if (const auto* s = std::get_if<std::string>(&item.value)) out.push_back(*s);
    }
  }
  return out;
}

// The pointer goes into `section` and holds only as long as that map does.
const TomlValue* toml_key(const std::map<std::string, TomlValue>& section, const char* key) {
  auto it = section.find(key);
  return it == section.end() ? nullptr : &it->second;
}

}  // namespace

// The result is never empty: an empty text gives one empty line, which lets callers look at the
// first line. The views point into `text`, which must outlive them.
std::vector<std::string_view> config_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A carriage return is cut only before a line feed: "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    // A final line end closes the last line; it does not start an empty one.
    if (text.empty()) break;
  }
  return out;
}

// Needs a url or a command that is a string and not empty, or there is no server. When both are
// there, the url wins and the command is not looked at.
std::optional<ClientMcpServer> parse_client_mcp_server_entry(const std::string& name,
                                                             const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  ClientMcpServer server{name, StdioTransport{}, {}};
  if (auto env = entry.find("env"); env != entry.end() && env->is_object()) {
    // Only the names of the variables are taken; their values are not copied into the result.
    for (const auto& item : env->items()) server.env_keys.push_back(item.key());
  }
  auto text_member = [&](const char* key) -> std::string {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // An empty url counts as absent here and the command is tried, unlike in read_codex_mcp_servers,
  // where it drops the server.
  if (auto url = text_member("url"); !url.empty()) {
    server.transport = HttpTransport{std::move(url)};
    return server;
  }
  auto command = text_member("command");
  if (command.empty()) return std::nullopt;
  StdioTransport stdio{std::move(command), {}};
  if (auto args = entry.find("args"); args != entry.end() && args->is_array()) {
    for (const auto& arg : *args) {
      if (arg.is_string()) stdio.args.push_back(arg.get<std::string>());
    }
  }
  server.transport = std::move(stdio);
  return server;
}

std::vector<ClientMcpServer> read_client_mcp_servers(const std::optional<std::string>& text) {
  std::vector<ClientMcpServer> out;
  auto doc = strict_json(text);
  if (!doc || !doc->is_object()) return out;
  auto servers = doc->find("mcpServers");
  if (servers == doc->end() || !servers->is_object()) return out;
  // nlohmann's objects iterate in ascending key order.
  for (const auto& item : servers->items()) {
    if (auto server = parse_client_mcp_server_entry(item.key(), item.value())) {
      out.push_back(std::move(*server));
    }
  }
  return out;
}

namespace {

// Arrays nested deeper give nothing: every level walks the rest of the line again, and a
// line of a large file must not exhaust the stack.
constexpr std::size_t kMaxTomlArrayDepth = 32;

// Tries booleans, quoted strings, arrays and numbers in turn, judging strings and arrays by their
// first and last characters. What fits none of these, such as a bare word, a date or an inline
// table, gives none, and parse_toml_sections then leaves out the key.
std::optional<TomlValue> toml_value_at(std::string_view raw, std::size_t depth) {
  const std::string_view text = text::ascii_trim(raw);
  if (text == "true") return TomlValue{true};
  if (text == "false") return TomlValue{false};
  // The length test keeps a lone quote from serving as both ends, which would make size() - 2 wrap
  // round.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string out;
    const std::string_view inner = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '"') {
        out += '"';
        ++i;
      } else {
        out += inner[i];
      }
    }
    return TomlValue{std::move(out)};
  }
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    return TomlValue{std::string(text.substr(1, text.size() - 2))};
  }
  if (text.starts_with('[') && text.ends_with(']')) {
    // Depth starts at 0, so 32 nested arrays are read and a 33rd gives none; the array around it
    // loses only that item.
    if (depth == kMaxTomlArrayDepth) return std::nullopt;
    TomlArray items;
    const std::string_view inner = text.substr(1, text.size() - 2);
    if (text::ascii_trim(inner).empty()) return TomlValue{std::move(items)};
    for (auto piece : split_outside_quotes(inner, ',')) {
      // A trailing comma leaves an empty piece that gives no item, so "[1, 2,]" reads as two
      // numbers.
      if (auto item = toml_value_at(piece, depth + 1)) items.push_back(std::move(*item));
    }
    return TomlValue{std::move(items)};
  }
  if (auto number = toml_number(text)) return TomlValue{*number};
  return std::nullopt;
}

}  // namespace

std::optional<TomlValue> parse_toml_value(std::string_view text) {
  return toml_value_at(text, 0);
}

TomlDocument parse_toml_sections(const std::optional<std::string>& text) {
  TomlDocument doc;
  if (!text) return doc;
  std::string section;
  for (auto raw : config_lines(*text)) {
    // A '#' outside quotes starts a comment.
    const std::string_view line = text::ascii_trim(split_outside_quotes(raw, '#').front());
    if (line.empty()) continue;
    if (line.starts_with('[') && line.ends_with(']') && !line.starts_with("[[")) {
      // Quotes in a header are dropped, so [mcp_servers."a"] and [mcp_servers.a] name the same
      // section.
      section = without_double_quotes(text::ascii_trim(line.substr(1, line.size() - 2)));
      // Enters the section even when no key follows, so a bare header still shows up in the
      // document.
      doc[section];
      continue;
    }
    // The first "=" splits the line, so a value may hold more of them: `x = "a=b"` gives the key x
    // and the text a=b.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto value = parse_toml_value(line.substr(eq + 1));
    if (!value) continue;
    // A key that comes twice in a section keeps its last readable value. Keys above the first
    // header go under the empty section name.
    doc[section][without_double_quotes(text::ascii_trim(line.substr(0, eq)))] = std::move(*value);
  }
  return doc;
}

std::vector<ClientMcpServer> read_codex_mcp_servers(const TomlDocument& document) {
  constexpr std::string_view kPrefix = "mcp_servers.";
  std::vector<ClientMcpServer> out;
  for (const auto& [name, section] : document) {
    if (!name.starts_with(kPrefix)) continue;
    const std::string server_name = name.substr(kPrefix.size());
    // A dot after the prefix marks a table below a server, not a server: "mcp_servers.a.env" is
    // passed over here and read through "mcp_servers.a" instead.
    if (server_name.find('.') != std::string::npos) continue;
    ClientMcpServer server{server_name, StdioTransport{}, {}};
    if (auto env = document.find(name + ".env"); env != document.end()) {
      for (const auto& [key, value] : env->second) server.env_keys.push_back(key);
    }
    const TomlValue* url = toml_key(section, "url");
    // A url of another type counts as absent, and the command is tried.
    if (url != nullptr && std::holds_alternative<std::string>(url->value)) {
      const auto& text = std::get<std::string>(url->value);
      // An empty url drops the server even when a command is there.
      if (text.empty()) continue;
      server.transport = HttpTransport{text};
      out.push_back(std::move(server));
      continue;
    }
    const TomlValue* command = toml_key(section, "command");
    if (command == nullptr || !std::holds_alternative<std::string>(command->value) ||
        std::get<std::string>(command->value).empty()) {
      continue;
    }
    server.transport = StdioTransport{std::get<std::string>(command->value),
                                      string_items(toml_key(section, "args"))};
    out.push_back(std::move(server));
  }
  return out;
}

std::vector<std::string> read_claude_projects(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  auto doc = strict_json(text);
  if (!doc || !doc->is_object()) return out;
  auto projects = doc->find("projects");
  if (projects == doc->end() || !projects->is_object()) return out;
  for (const auto& item : projects->items()) {
    const std::string& key = item.key();
    // Only keys that look like absolute paths count: a leading slash, or a colon followed by
    // either kind of slash, as in "C:\x" and "C:/x".
    if (key.starts_with('/') || key.find(":\\") != std::string::npos ||
        key.find(":/") != std::string::npos) {
      out.push_back(normalize_migration_path(key));
    }
  }
  // Normalising can upset the key order: "C:/b" comes before "C:\a", but they become "C:/b" and
  // "C:/a", which must swap.
  std::ranges::sort(out);
  return out;
}

std::vector<std::string> read_codex_session_cwds(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  for (auto line : config_lines(*text)) {
    // Each line is parsed by itself, so a broken or blank line costs only its own entry.
    auto parsed = zelk::json::parse_text(line);
    if (!parsed || !parsed->is_object()) continue;
    auto cwd = parsed->find("cwd");
    if (cwd == parsed->end() || !cwd->is_string()) continue;
    std::string folder = normalize_migration_path(cwd->get<std::string>());
    // Folders keep the order in which they first appear. They are compared after normalising, so
    // "C:\a" and "C:/a/" count as one; a cwd of "/" normalises to nothing and is skipped.
    if (folder.empty() || std::ranges::find(out, folder) != out.end()) continue;
    out.push_back(std::move(folder));
  }
  return out;
}

std::string strip_front_matter_quotes(std::string_view raw) {
  const std::string_view text = text::ascii_trim(raw);
  // Only a matching pair is taken off, so `"a'` stays as it is. The length test keeps a lone quote
  // from counting as a pair.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

RuleFrontMatter parse_rule_front_matter(std::string_view text) {
  RuleFrontMatter out;
  const auto lines = config_lines(text);
  std::size_t close = 0;
  if (!lines.empty() && text::ascii_trim(lines[0]) == "---") {
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (text::ascii_trim(lines[i]) == "---") {
        close = i;
        break;
      }
    }
  }
  // Without a closed block the text comes back whole, its line ends untouched.
  if (close == 0) {
    out.body = std::string(text);
    return out;
  }
  std::string_view previous;
  for (std::size_t i = 1; i < close; ++i) {
    const std::string_view line = text::ascii_trim(lines[i]);
    // Taken before `previous` moves on to this line. The first "- " item must stand right below
    // "globs:"; once one is held, later items no longer need that.
    const bool after_globs = text::ascii_trim(previous).starts_with("globs:");
    previous = line;
    if (line.size() >= 2 && line.starts_with("- ") && (!out.globs.empty() || after_globs)) {
      out.globs.push_back(strip_front_matter_quotes(line.substr(2)));
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = text::ascii_lower(text::ascii_trim(line.substr(0, colon)));
    std::string_view value = text::ascii_trim(line.substr(colon + 1));
    if (key == "globs") {
      // Nothing after the colon means the globs may follow as "- " lines, so those held so far are
      // left alone.
      if (value.empty()) continue;
      // Brackets are optional: `["*.h", "*.cc"]` and `*.h, *.cc` both give *.h and *.cc.
      if (value.starts_with('[') && value.ends_with(']')) value = value.substr(1, value.size() - 2);
      std::vector<std::string> globs;
      while (true) {
        const auto comma = value.find(',');
        auto glob = strip_front_matter_quotes(value.substr(0, comma));
        if (!glob.empty()) globs.push_back(std::move(glob));
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
      }
      // Assigned, not appended: a later globs line with a value replaces what was gathered before
      // it.
      out.globs = std::move(globs);
    } else if (key == "description") {
      // The key was lower-cased above, so these comparisons must use lower-case names;
      // "alwaysApply" arrives as "alwaysapply".
      out.description = strip_front_matter_quotes(value);
    } else if (key == "alwaysapply") {
      const std::string flag = text::ascii_lower(value);
      out.always_apply = flag == "true" || flag == "yes" || flag == "1";
    }
  }
  // The body is joined anew from its lines, so "\r\n" becomes "\n" and a final line end is lost:
  // "a\r\nb\r\n" after the block gives "a\nb".
  std::string body;
  for (std::size_t i = close + 1; i < lines.size(); ++i) {
    if (i > close + 1) body += '\n';
    body += lines[i];
  }
  out.body = std::move(body);
  return out;
}

}  // namespace zelk::alignment
