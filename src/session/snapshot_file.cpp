/*
 * Builds, writes, edits and reads the session file. A save lists the live workspaces, turns each
 * into an entry without terminal output, settles the chrome record and replaces the file in one
 * step. A close edits only the entries of its workspace, under the same mutex as the save. A load
 * takes no lock and relies on that replacement to see a whole file; with no file it answers from
 * live state.
 */
#include "session/snapshot_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <spdlog/spdlog.h>
#include <utility>

#include "core/workspace_ops.h"
#include "json/text_parser.h"
#include "runtime/files.h"
#include "runtime/logging.h"
#include "session/layout_tree.h"
#include "session/members.h"
#include "settings/ui_layout.h"
#include "store/store.h"
#include "text/rfc3339.h"
#include "text/utf8.h"
#include "version.h"

namespace zelk::session {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kNote =
    "stable snapshot for restart / post-update restore (schema 3: split tree + hollow-layout "
    "rehydrate)";
constexpr std::string_view kFallbackNote = "no stable snapshot yet — using live state fallback";

// The flags a save copies from the top of its request into `chrome`: the key they are
// stored under and the alias the request may use instead.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kChromeFlags = {{
    {"agent_chat_column_open", "agentChatColumnOpen"},
    {"right_panel_open", "rightPanelOpen"},
    {"primary_side_bar_visible", "primarySideBarVisible"},
    {"activity_bar_visible", "activityBarVisible"},
    {"floating_assistant_open", "floatingAssistantOpen"},
    {"zen_mode", "zenMode"},
    {"last_nav_view", "lastNavView"},
}};

// Held by whatever writes the file from its building to its rename, so a close that edits
// it lands after a save that listed the closed workspace, never under it.
std::mutex& file_writes() {
  // Not recursive: code that runs while holding it must not call save_session_snapshot or
  // forget_closed.
  static std::mutex mutex;
  return mutex;
}

json workspace_entry(core::CoreService& core, const workspace::WorkspaceSummary& summary) {
  // Counts, split tree and stripped copy all come from this one value, so they describe the same
  // moment. A value without a pane list is stored as an empty object.
  const json value = core::snapshot_workspace_value(core, summary.handle);
  const auto counts = count_snapshot_panes_and_surfaces(value);
  return json{
      {"active", summary.active},
      {"handle", summary.handle},
      {"name", summary.name},
      {"pane_count", counts.panes},
      {"project_path", summary.project_path ? json(*summary.project_path) : json()},
      {"split_tree", build_split_tree_json(value)},
      {"surface_count", counts.surfaces},
      {"workspace_snapshot", strip_snapshot_scrollback(value).value_or(json::object())},
  };
}

// The first entry marked active wins over the request, which is asked only when none is; with
// neither the result is null. The entries must come from workspace_entry, since `active` and
// `handle` are read without a check for their presence.
json active_workspace(const json& workspaces, const json& request) {
  for (const auto& entry : workspaces) {
    if (entry["active"] == true) return entry["handle"];
  }
  const json* given = member_or_alias(request, "active_workspace", "activeWorkspace");
  return given != nullptr ? *given : json();
}

// Three layers, later ones winning: the stored record, the request's `chrome`, then the flags at
// the top of the request. With `zen_mode` false in the store, true in `chrome` and `zenMode` false
// at the top, the result is false.
json settle_chrome(const json& stored, const json& request) {
  json chrome = stored;
  if (const json* given = member(request, "chrome"); given != nullptr && given->is_object()) {
    if (chrome.is_object()) {
      // Merges the top level only: a nested object replaces the stored one whole.
      for (const auto& [key, value] : given->items()) chrome[key] = value;
    } else {
      chrome = *given;
    }
  }
  // Flags need an object to go into; when neither the store nor the request gave one, they are
  // dropped and the stored value is returned as it is.
  if (chrome.is_object()) {
    for (const auto& [key, alias] : kChromeFlags) {
      if (const json* flag = member_or_alias(request, key, alias)) chrome[std::string(key)] = *flag;
    }
  }
  return chrome;
}

json reason_of(const json& request) {
  // A `reason` that is present but no string hides `source`: {"reason": 5, "source": "x"} gives
  // "unspecified".
  const json* given = member_or_alias(request, "reason", "source");
  if (given != nullptr && given->is_string()) return *given;
  return "unspecified";
}

json live_rows(core::CoreService& core) {
  json rows = json::array();
  auto listed = core::list_workspaces(core);
  // A failed listing gives no rows instead of an error, so the fallback answer still goes out.
  if (!listed) return rows;
  for (const auto& s : *listed) rows.push_back(workspace::to_json(s));
  return rows;
}

// The schema a load goes by: a non-negative integer as written, 1 for anything else.
std::uint64_t loaded_schema(const json& document) {
  return non_negative(member(document, "schema")).value_or(1);
}

json copied_or(const json& document, std::string_view key, json fallback) {
  const json* value = member(document, key);
  // A stored null counts as present and is returned; the fallback covers only an absent key or a
  // document that is no object.
  return value != nullptr ? *value : std::move(fallback);
}

}  // namespace

fs::path snapshot_path(const fs::path& data_dir) {
  return data_dir / kSnapshotFileName;
}

std::string path_text(const fs::path& path) {
  // A path may hold bytes that are not UTF-8, which JSON text cannot carry; the lossy result is
  // for display, not for opening the file.
  return text::decode_utf8_lossy(path.native());
}

bool snapshot_file_exists(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // True for whatever sits at the path, a folder included. A status that cannot be read counts as
  // no file.
  return !ec && fs::exists(status);
}

core::Result<std::string> read_snapshot_text(const fs::path& path) {
  // The `e` asks for close-on-exec, so processes started meanwhile do not inherit the file. The
  // unique_ptr closes it on each return.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"),
                                                       &std::fclose);
  if (!file) return std::unexpected(runtime::os_error_text(errno));
  std::string content;
  std::array<char, 16384> buffer;
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    content.append(buffer.data(), got);
    // A short read means the end or an error, told apart by ferror below. A file of 20000 bytes
    // comes as 16384 and then 3616; one of exactly 16384 needs a second read that returns 0.
    if (got < buffer.size()) break;
  }
  if (std::ferror(file.get())) return std::unexpected(runtime::os_error_text(errno));
  if (!text::is_valid_utf8(content)) {
    return std::unexpected("stream did not contain valid UTF-8");
  }
  return content;
}

core::Result<json> save_session_snapshot(core::CoreService& core, const fs::path& data_dir,
                                         const json& request) {
  // Taken before the listing, not just before the write: otherwise a close could edit the file in
  // between and this save would put the closed workspace back.
  std::lock_guard writing(file_writes());
  auto listed = core::list_workspaces(core);
  // Leaves before anything is written, so the previous file survives a failed listing.
  if (!listed) return std::unexpected(listed.error());
  json workspaces = json::array();
  for (const auto& summary : *listed) workspaces.push_back(workspace_entry(core, summary));

  auto store = core.store_handle();
  // Settled once, so the file and the store below receive the same record.
  const json chrome = settle_chrome(settings::read_ui_layout(store.get()), request);
  const json* window = member_or_alias(request, "window", "layout");
  json document{
      {"active_workspace", active_workspace(workspaces, request)},
      {"chrome", chrome},
      {"host_version", kVersion},
      {"note", kNote},
      {"reason", reason_of(request)},
      {"saved_at", text::format_rfc3339(text::now_utc())},
      {"schema", kSnapshotSchema},
      {"window", window != nullptr ? *window : json::object()},
      {"workspaces", std::move(workspaces)},
  };

  if (auto made = runtime::create_private_dirs(data_dir); !made) {
    return std::unexpected(made.error());
  }
  const fs::path path = snapshot_path(data_dir);
  // A unique temporary sibling per save, and saves of one file in turn: two saves at once
  // can neither write into one temporary file nor rename half of one over the other.
  // It names project folders and their layout: the user's alone, like the data folder.
  if (auto written = runtime::write_file_atomic(path, zelk::json::dump_pretty(document), 0600);
      !written) {
    return std::unexpected(written.error());
  }
  // An empty record is not written, which leaves the store's layout as it is.
  if (chrome.is_object() && !chrome.empty()) {
    // The file is already written; a chrome record that failed to follow it is refreshed by
    // the next save.
    (void)settings::write_ui_layout(store.get(), chrome);
  }
  return json{{"ok", true}, {"path", path_text(path)}, {"snapshot", std::move(document)}};
}

// Brings the file in line after a close: the entries of `handle` are rebuilt from live state while
// the workspace is still listed, and removed otherwise. The document's other members, `saved_at`
// among them, stay as the save wrote them. Failures are only logged, as nothing is returned to the
// caller.
void forget_closed(core::CoreService& core, const fs::path& data_dir, std::string_view handle,
                   bool workspace_closed) {
  std::lock_guard writing(file_writes());
  const fs::path path = snapshot_path(data_dir);
  // With no file there is nothing to correct, and a close does not create one.
  if (!snapshot_file_exists(path)) return;
  auto log = runtime::logger("zelk_host::session_restore");
  std::optional<json> document;
  if (auto text = read_snapshot_text(path)) {
    if (auto parsed = zelk::json::parse_text(*text)) document = std::move(*parsed);
  }
  // Points into `document`, which must not be reassigned until the file is written.
  json* entries = nullptr;
  if (document && document->is_object()) {
    if (auto found = document->find("workspaces"); found != document->end()) entries = &*found;
  }
  // A file that cannot be read, parsed or searched for entries is left untouched.
  if (entries == nullptr || !entries->is_array()) {
    log->warn("session file not updated after a close handle={}", handle);
    return;
  }
  std::optional<workspace::WorkspaceSummary> now;
  if (!workspace_closed) {
    if (auto listed = core::list_workspaces(core)) {
      for (auto& summary : *listed) {
        if (summary.handle == handle) now = std::move(summary);
      }
    }
  }
  bool changed = false;
  // Goes on after a match, so repeated handles are all handled: closing A turns entries A, B, A
  // into just B. Erasing returns the next position, so only the other branches advance.
  for (auto it = entries->begin(); it != entries->end();) {
    const json* entry_handle = member(*it, "handle");
    if (entry_handle == nullptr || !entry_handle->is_string() ||
        entry_handle->get_ref<const std::string&>() != handle) {
      ++it;
      continue;
    }
    changed = true;
    if (now) {
      *it = workspace_entry(core, *now);
      ++it;
    } else {
      it = entries->erase(it);
    }
  }
  // Skips the rewrite when no entry had the handle.
  if (!changed) return;
  if (auto written = runtime::write_file_atomic(path, zelk::json::dump_pretty(*document), 0600);
      !written) {
    log->warn("session file not updated after a close handle={} error={}", handle, written.error());
  }
}

core::Result<json> load_session_snapshot(core::CoreService& core, const fs::path& data_dir) {
  const fs::path path = snapshot_path(data_dir);
  // A missing file is not an error: the answer has `ok` false, a null snapshot and the live
  // workspaces and chrome under `fallback`.
  if (!snapshot_file_exists(path)) {
    auto store = core.store_handle();
    return json{
        {"ok", false},
        {"snapshot", nullptr},
        {"fallback",
         {{"workspaces", live_rows(core)}, {"chrome", settings::read_ui_layout(store.get())}}},
        {"note", kFallbackNote}};
  }
  auto text = read_snapshot_text(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = zelk::json::parse_text(*text);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  json document = std::move(*parsed);

  const std::uint64_t schema = loaded_schema(document);
  // Older documents are filled in in memory only; the file is not rewritten. One without a
  // `schema` counts as 1, gets any missing `chrome` and `window` as empty objects and is marked
  // with `migrated_from_schema` 1. Its own `schema` member is not changed.
  if (schema <= 2 && document.is_object()) {
    if (!document.contains("chrome")) document["chrome"] = json::object();
    if (!document.contains("window")) document["window"] = json::object();
    document["migrated_from_schema"] = schema;
  }
  // `snapshot` has to stay last: the initializers run in order, and the copies above it must be
  // taken before the document is moved away.
  return json{
      {"ok", true},
      {"path", path_text(path)},
      {"chrome", copied_or(document, "chrome", json::object())},
      {"active_workspace", copied_or(document, "active_workspace", nullptr)},
      {"workspaces", copied_or(document, "workspaces", json::array())},
      {"window", copied_or(document, "window", json::object())},
      {"schema", copied_or(document, "schema", kSnapshotSchema)},
      {"host_version", copied_or(document, "host_version", nullptr)},
      {"reason", copied_or(document, "reason", nullptr)},
      {"saved_at", copied_or(document, "saved_at", nullptr)},
      {"snapshot", std::move(document)},
  };
}

}  // namespace zelk::session
