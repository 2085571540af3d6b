/*
 * Reads the saved session document, compares it with the workspaces live at this moment and
 * answers a report. File problems are settled first: a missing or unparsable file gets its own
 * short report, and a file that cannot be read ends the call with an error. The checks then go
 * through schema, chrome, workspace entries, handles and active workspace, adding to two lists.
 * Issues alone decide `pass`; warnings only inform.
 */
#include "session/verify.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/workspace_ops.h"
#include "json/text_parser.h"
#include "session/layout_tree.h"
#include "session/members.h"
#include "session/snapshot_file.h"

namespace zelk::session {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kBlockingNote =
    "Stable snapshot has blocking issues — save again or fix workspaces.";
constexpr std::string_view kRestorableNote =
    "Stable snapshot looks restorable (light verify: schema, chrome flags and workspace handles "
    "checked; layouts are not imported).";

// The four flags a front end needs to lay out its chrome again.
constexpr std::string_view kLayoutFlags[] = {"agent_chat_column_open", "right_panel_open",
                                             "primary_side_bar_visible", "activity_bar_visible"};

// A failed listing gives an empty set, the same as no live workspaces, so a document with entries
// then gets the "match live list" issue rather than an error.
std::set<std::string> live_handles(core::CoreService& core) {
  std::set<std::string> handles;
  auto listed = core::list_workspaces(core);
  if (!listed) return handles;
  for (const auto& s : *listed) handles.insert(s.handle);
  return handles;
}

// The order of the tests matters: `get_ref` throws on a value that is not a string, and a null
// pointer stands for an absent member.
bool non_empty_text(const json* value) {
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

json missing_file(const fs::path& path, bool quiet) {
  return json{{"ok", false},
              {"pass", false},
              {"path", path_text(path)},
              {"issues", json::array({"snapshot file missing"})},
              {"warnings", json::array()},
              {"checks", {{"file_exists", false}}},
              {"note", quiet ? "quiet verify" : "No stable snapshot — save once, then re-verify"}};
}

// Carries the parser's message inside the issue text. `file_exists` true with `json_valid` false
// tells this case from a missing file.
json corrupt_file(const fs::path& path, const std::string& message) {
  return json{{"ok", false},
              {"pass", false},
              {"path", path_text(path)},
              {"issues", json::array({"snapshot JSON corrupt: " + message})},
              {"warnings", json::array()},
              {"checks", {{"file_exists", true}, {"json_valid", false}}}};
}

}  // namespace

core::Result<json> verify_session_snapshot(core::CoreService& core, const fs::path& data_dir,
                                           const json& options) {
  const json* quiet = member(options, "quiet");
  const fs::path path = snapshot_path(data_dir);
  // Asked before reading, so that an absent file becomes a report and not a read error.
  if (!snapshot_file_exists(path)) {
    return missing_file(path, quiet != nullptr && *quiet == true);
  }
  auto text = read_snapshot_text(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = zelk::json::parse_text(*text);
  if (!parsed) return corrupt_file(path, parsed.error().to_string());
  const json& doc = *parsed;

  std::vector<std::string> issues;
  std::vector<std::string> warnings;

  // 0 stands for a schema that is absent or unusable and is the blocking case; 1 and 2 only warn.
  // The later tests for `schema > 2` rely on this number.
  const std::uint64_t schema = non_negative(member(doc, "schema")).value_or(0);
  if (schema == 0) {
    issues.emplace_back("schema field missing or invalid");
  } else if (schema <= 2) {
    warnings.push_back(
        fmt::format("schema {} < current {} (soft-migrated on load)", schema, kSnapshotSchema));
  }

  const json* chrome_member = member(doc, "chrome");
  // A copy, because the empty object used when the member is absent is a temporary.
  const json chrome = chrome_member != nullptr ? *chrome_member : json::object();
  std::size_t flags_hit = 0;
  if (chrome.is_object()) {
    // Counts the flags that are present, whatever their values: a flag stored as false still
    // counts.
    for (auto flag : kLayoutFlags) flags_hit += chrome.contains(flag) ? 1 : 0;
  } else {
    warnings.emplace_back("chrome object missing");
  }
  if (flags_hit == 0) warnings.emplace_back("chrome has no known layout flags (first-run ok)");

  // Static so that `entries` can refer either to the document's array or to this empty one without
  // copying; the loops below then need no null test.
  static const json kNoEntries = json::array();
  const json* entries_member = member(doc, "workspaces");
  const json& entries =
      entries_member != nullptr && entries_member->is_array() ? *entries_member : kNoEntries;
  std::size_t split_tree_hits = 0;
  for (const auto& entry : entries) {
    const json* tree = member(entry, "split_tree");
    // Counted before the schema test below, so `split_tree_hits` in the checks covers older
    // documents too.
    if (tree != nullptr && tree->is_array() && !tree->empty()) ++split_tree_hits;
    if (schema <= 2) continue;
    const auto pane_count = non_negative(member(entry, "pane_count"));
    if (!pane_count || *pane_count == 0) continue;
    const json* saved = member(entry, "workspace_snapshot");
    // Warns only when the entry's own count contradicts its tree: with pane_count 3 and no
    // `workspace_snapshot`, or one holding no panes, the warning names 3. An entry without a
    // count, or with 0, is passed over above.
    if (saved != nullptr && count_snapshot_panes_and_surfaces(*saved).panes > 0) continue;
    const json* handle = member(entry, "handle");
    warnings.push_back(fmt::format(
        "workspace {} records pane_count={} but snapshot tree is empty",
        handle != nullptr && handle->is_string() ? handle->get<std::string>() : "?", *pane_count));
  }
  if (schema > 2 && split_tree_hits == 0) {
    warnings.emplace_back("schema 3 snapshot has no split_tree entries (first-run ok)");
  }

  const std::set<std::string> live = live_handles(core);
  std::size_t matched = 0;
  std::vector<std::string> not_live;
  for (const auto& entry : entries) {
    const json* handle = member(entry, "handle");
    // An entry without a text handle counts neither as matched nor as not live, yet it stays in
    // `entries.size()`.
    if (handle == nullptr || !handle->is_string()) continue;
    if (live.contains(handle->get_ref<const std::string&>())) {
      ++matched;
    } else {
      not_live.push_back(handle->get<std::string>());
    }
  }
  // With saved handles a, b, c and only a live, `matched` is 1 and the warning reads "2
  // workspace(s) in snapshot not live: b, c". With none live the issue replaces that warning. A
  // document without entries gets neither.
  if (!entries.empty() && matched == 0) {
    issues.emplace_back("no snapshot workspaces match live list");
  } else if (!not_live.empty()) {
    warnings.push_back(fmt::format("{} workspace(s) in snapshot not live: {}", not_live.size(),
                                   fmt::join(not_live, ", ")));
  }

  const json* active = member(doc, "active_workspace");
  const bool active_text = active != nullptr && active->is_string();
  const bool active_live = active_text && live.contains(active->get_ref<const std::string&>());
  if (active_text && !active_live) {
    warnings.push_back(fmt::format("active_workspace `{}` not in live workspaces",
                                   active->get_ref<const std::string&>()));
  }

  const json* saved_at = member(doc, "saved_at");
  if (!non_empty_text(saved_at)) warnings.emplace_back("saved_at missing");

  // Copies the member as it stands, whatever its type, and gives null when it is absent, so the
  // keys below are always in the report.
  auto value_or_null = [&](std::string_view key) {
    const json* value = member(doc, key);
    return value != nullptr ? *value : json();
  };
  // A brace list whose elements are pairs starting with a string becomes a JSON object, so each
  // line here must stay a key and one value.
  json checks{
      {"active_live", active_live},
      {"active_workspace", active_text ? *active : json()},
      {"chrome_keys_hit", flags_hit},
      {"chrome_present", chrome.is_object()},
      {"file_exists", true},
      {"has_saved_at", non_empty_text(saved_at)},
      {"host_version", value_or_null("host_version")},
      {"json_valid", true},
      {"reason", value_or_null("reason")},
      {"saved_at", value_or_null("saved_at")},
      {"schema", schema},
      {"schema_ok", schema >= 1},
      {"split_tree_hits", split_tree_hits},
      {"workspace_live_count", live.size()},
      {"workspace_matched", matched},
      {"workspace_snap_count", entries.size()},
  };
  const bool pass = issues.empty();
  // `ok` says the file was read and parsed; it stays true when blocking issues make `pass` false.
  return json{{"ok", true},
              {"pass", pass},
              {"path", path_text(path)},
              {"issues", issues},
              {"warnings", warnings},
              {"checks", std::move(checks)},
              {"note", pass ? kRestorableNote : kBlockingNote}};
}

}  // namespace zelk::session
