/*
 * Turns a git config listing into the overrides for program-valued keys that the repository sets.
 * The listing is parsed into entries, the protected values are gathered per key, and each
 * repository key then gets its protected value or a fallback. Entries and gathered values are
 * views into the caller's listing, so it must stay alive during the call; the returned settings
 * own their strings.
 */
#include "services/git_config_rule.h"

#include <algorithm>
#include <map>
#include <optional>

namespace zelk::services {
namespace {

struct Entry {
  std::string_view scope;
  std::string key;
  std::string_view value;
};

struct KeyParts {
  std::string_view section;
  std::string_view subsection;  // empty for a two-part key
  std::string_view name;
  // Tells an empty subsection from an absent one: "filter..clean" has three parts, "core.pager"
  // two.
  bool three_part = false;
};

// Cuts at the first and last dot, so dots inside a subsection survive: "filter.a.b.clean" gives
// "filter", "a.b" and "clean". A key without a dot is all section.
KeyParts split_key(std::string_view key) {
  const auto first = key.find('.');
  const auto last = key.rfind('.');
  if (first == std::string_view::npos) return {key, {}, {}, false};
  if (first == last) return {key.substr(0, first), {}, key.substr(first + 1), false};
  return {key.substr(0, first), key.substr(first + 1, last - first - 1), key.substr(last + 1),
          true};
}

bool is_protected_scope(std::string_view scope) {
  return scope == "system" || scope == "global" || scope == "command";
}

bool is_repository_scope(std::string_view scope) { return scope == "local" || scope == "worktree"; }

// Reads records of scope, NUL, key, newline, value, NUL. A trailing scope with no NUL after it is
// dropped, while a last entry without its NUL is still taken.
std::vector<Entry> read_listing(std::string_view listing) {
  std::vector<Entry> entries;
  while (!listing.empty()) {
    const auto scope_end = listing.find('\0');
    if (scope_end == std::string_view::npos) break;
    const auto scope = listing.substr(0, scope_end);
    listing.remove_prefix(scope_end + 1);
    const auto entry_end = listing.find('\0');
    const auto entry = listing.substr(0, entry_end);
    listing = entry_end == std::string_view::npos ? std::string_view() : listing.substr(entry_end + 1);
    // Only the first newline separates key from value, so a multi-line value stays whole; a key
    // with no newline gets an empty value.
    const auto nl = entry.find('\n');
    entries.push_back({scope, std::string(entry.substr(0, nl)),
                       nl == std::string_view::npos ? std::string_view() : entry.substr(nl + 1)});
  }
  return entries;
}

// What a key falls back to when no protected config sets it: a value under which git runs
// nothing, or fails rather than running the repository's program.
std::string_view harmless_value(std::string_view key) {
  const auto parts = split_key(key);
  if (key == "core.fsmonitor") return "false";
  if (key == "core.pager" || parts.section == "pager") return "cat";
  if (key == "core.editor" || key == "sequence.editor") return ":";
  if (parts.section == "diff" && parts.name == "textconv") return "cat";
  return "";
}

bool is_helper_list(std::string_view key) {
  const auto parts = split_key(key);
  return parts.section == "credential" && parts.name == "helper";
}

}  // namespace

bool is_program_setting(std::string_view key) {
  static constexpr std::string_view kPlain[] = {
      "core.fsmonitor",  "core.sshcommand", "core.editor",      "core.pager",
      "core.askpass",    "core.gitproxy",   "core.hookspath",   "core.alternaterefscommand",
      "credential.helper", "gpg.program",   "sequence.editor",  "diff.external",
  };
  for (auto plain : kPlain) {
    if (key == plain) return true;
  }
  const auto parts = split_key(key);
  if (parts.section == "pager") return !parts.three_part && !parts.name.empty();
  if (!parts.three_part) return false;
  const std::pair<std::string_view, std::string_view> kPerName[] = {
      {"diff", "command"},        {"diff", "textconv"},      {"filter", "clean"},
      {"filter", "smudge"},       {"filter", "process"},     {"merge", "driver"},
      {"credential", "helper"},   {"gpg", "program"},        {"remote", "uploadpack"},
      {"remote", "receivepack"},  {"difftool", "cmd"},       {"mergetool", "cmd"},
  };
  for (const auto& [section, name] : kPerName) {
    // The subsection is not compared, so a driver of any name matches, as "filter.lfs.clean" does.
    if (parts.section == section && parts.name == name) return true;
  }
  return false;
}

std::vector<GitSetting> protected_program_settings(std::string_view listing) {
  const auto entries = read_listing(listing);
  // Keys in the order the repository first sets them, with the protected values of each.
  std::vector<std::string> overridden;
  std::map<std::string, std::vector<std::string_view>, std::less<>> protected_values;
  // This pass finishes before any value is used, so a "command" entry listed after a "local" one
  // still counts.
  for (const auto& entry : entries) {
    if (!is_program_setting(entry.key)) continue;
    if (is_protected_scope(entry.scope)) protected_values[entry.key].push_back(entry.value);
  }
  for (const auto& entry : entries) {
    if (!is_repository_scope(entry.scope) || !is_program_setting(entry.key)) continue;
    // A key set in both local and worktree scope, or several times in one, is overridden once.
    if (std::find(overridden.begin(), overridden.end(), entry.key) != overridden.end()) continue;
    overridden.push_back(entry.key);
  }
  std::vector<GitSetting> settings;
  for (const auto& key : overridden) {
    auto found = protected_values.find(key);
    const bool has_protected = found != protected_values.end();
    // Helpers add up instead of replacing each other: with protected helpers "store" and "cache",
    // the output is "", "store", "cache".
    if (is_helper_list(key)) {
      // An empty helper clears the list so far; the protected helpers then come back in order.
      settings.push_back({key, ""});
      if (has_protected) {
        for (auto value : found->second) settings.push_back({key, std::string(value)});
      }
      continue;
    }
    // The last protected value listed wins, even an empty one; the fallback serves only keys with
    // no protected entry.
    const std::string_view value = has_protected ? found->second.back() : harmless_value(key);
    settings.push_back({key, std::string(value)});
  }
  return settings;
}

}  // namespace zelk::services
