/*
 * Turns the Markdown files below a workspace's ".zelk" folder into AutomationDefinition values and
 * keeps the in-memory list of workspace roots. load_workspace_automations lists the folder, reads
 * each candidate and hands its text to parse_automation_file, which splits off the front matter,
 * reads its keys and derives the slug from the file name. A file without front matter or a usable
 * slug is dropped, while a bad schedule is kept as a definition that is_automation_runnable then
 * refuses. Nothing here writes to disk, so a changed list has to be saved by the caller.
 */
#include "automations/definitions.h"

#include <algorithm>
#include <map>

#include "automations/file_text.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::automations {
namespace fs = std::filesystem;
namespace {

// The views point into `text`, which must outlive them. There is at least one line even for empty
// text, and a final "\n" yields a last empty line, so join_lines can restore the text exactly.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from,
                       std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

// Splits at the first colon only, so "schedule: daily at 09:00" keeps its time whole. Keys are
// lower-cased for the lookups in parse_automation_file, lines without a colon are skipped, and a
// repeated key keeps its last value.
std::map<std::string, std::string> front_matter_values(std::string_view front_matter) {
  std::map<std::string, std::string> values;
  for (auto line : split_lines(front_matter)) {
    line = text::trim_whitespace(line);  // also drops the "\r" of a "\r\n" line end
    if (line.empty() || line.front() == '#') continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = text::ascii_lower(text::trim_whitespace(line.substr(0, colon)));
    std::string_view value = text::trim_whitespace(line.substr(colon + 1));
    // The comment is cut before quotes are looked at, as the format has always done.
    if (const auto hash = value.find(" #"); hash != std::string_view::npos) {
      value = text::trim_whitespace(value.substr(0, hash));
    }
    // The length check keeps a lone quote from matching itself as both ends and being erased.
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    values[std::move(key)] = std::string(value);
  }
  return values;
}

// Just these four words switch an automation off; an empty or misspelt value leaves it enabled.
bool disabled_value(std::string_view value) {
  const auto lower = text::ascii_lower(value);
  return lower == "false" || lower == "no" || lower == "off" || lower == "0";
}

std::string path_text(const fs::path& path) {
  return text::decode_utf8_lossy(path.string());
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_front_matter(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() < 2 || text::trim_whitespace(lines[0]) != "---") return std::nullopt;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (text::trim_whitespace(lines[i]) == "---") {
      return std::pair{join_lines(lines, 1, i), join_lines(lines, i + 1, lines.size())};
    }
  }
  return std::nullopt;
}

// Each run of other characters becomes one dash, and none is added at the start: "Daily  Review!"
// gives "daily-review". Non-ASCII letters count as separators too, so the result is pure ASCII and
// the cut at 64 cannot split a character.
std::string automation_slug(std::string_view stem) {
  std::string slug;
  bool last_was_dash = false;
  for (char32_t c : text::to_code_points(stem)) {
    const bool alnum =
        c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (alnum) {
      slug += text::ascii_lower(static_cast<char>(c));
      last_was_dash = false;
    } else if (!slug.empty() && !last_was_dash) {
      slug += '-';
      last_was_dash = true;
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.size() > 64) slug.resize(64);
  return slug;
}

std::optional<AutomationDefinition> parse_automation_file(std::string_view text,
                                                          const fs::path& path) {
  auto split = split_front_matter(text);
  if (!split) return std::nullopt;
  const std::string stem = path.stem().string();
  AutomationDefinition d;
  d.slug = text::is_valid_utf8(stem) ? automation_slug(stem) : std::string();
  // The slug forms the fire-state key and the card's source key, so a file that yields none cannot
  // be tracked.
  if (d.slug.empty()) return std::nullopt;
  const auto values = front_matter_values(split->first);
  auto value_of = [&](const char* key) -> const std::string* {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
  };
  // "schedule" wins over "trigger" whenever it is present, even with an empty value.
  if (auto* schedule = value_of("schedule")) {
    d.schedule = *schedule;
  } else if (auto* trigger = value_of("trigger")) {
    d.schedule = *trigger;
  }
  d.parsed_schedule = parse_automation_schedule(d.schedule);
  if (auto* enabled = value_of("enabled")) d.enabled = !disabled_value(*enabled);
  auto* name = value_of("name");
  d.name = name && !name->empty() ? *name : d.slug;
  if (auto* preset = value_of("preset"); preset && !preset->empty()) d.preset = *preset;
  if (auto* budget = value_of("budget")) d.budget_minutes = parse_signed_decimal(*budget);
  d.prompt = std::string(text::trim_whitespace(split->second));
  d.path = path_text(path);
  return d;
}

// find_due_automations dereferences parsed_schedule without a check of its own and relies on this
// test for it.
bool is_automation_runnable(const AutomationDefinition& d) {
  return d.enabled && d.parsed_schedule && !text::trim_whitespace(d.prompt).empty();
}

std::vector<AutomationDefinition> load_workspace_automations(std::string_view root) {
  std::vector<AutomationDefinition> out;
  const fs::path folder = automations_subdir(fs::path(std::string(root)) / ".zelk");
  for (const auto& path : list_folder(folder)) {
    const std::string name = path_text(path.filename());
    if (name.starts_with('.') || !text::ascii_lower(name).ends_with(".md")) continue;
    const auto content = read_utf8_file(path);
    if (!content) continue;
    if (auto d = parse_automation_file(*content, path)) out.push_back(std::move(*d));
  }
  // Sorting hides the folder's listing order, except between files that share a slug, which are
  // both kept.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.slug < b.slug; });
  return out;
}

std::string normalize_workspace_root(std::string_view root) {
  // On this system "\" is an ordinary file-name character, so only trailing "/" go; the
  // root folder itself stays "/".
  std::string out(root);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Compares the normalized root with the stored text, so "/work/a/" refreshes an entry for
// "/work/a" instead of adding a second one.
void register_workspace_root(std::vector<RegisteredWorkspace>& list, std::string_view root,
                             std::string_view workspace_id, Instant now) {
  const std::string normalized = normalize_workspace_root(root);
  const std::string when = format_tick_time(now);
  for (auto& entry : list) {
    if (entry.root == normalized) {
      entry.workspace_id = std::string(workspace_id);
      entry.registered_at = when;
      return;
    }
  }
  list.push_back({normalized, std::string(workspace_id), when});
}

}  // namespace zelk::automations
