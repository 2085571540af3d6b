// The five session stores and the scan over them.
#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "external/session_files.h"
#include "external/sessions.h"
#include "external/text_cuts.h"
#include "json/text_parser.h"
#include "text/lines.h"
#include "text/rfc3339.h"
#include "text/utf8.h"

namespace zelk::external {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using Rows = std::vector<ExternalSession>;
using StoreResult = std::expected<Rows, std::string>;

// Null means no object or no such key; a member that is JSON null still gives a pointer, so
// callers check the type too. The pointer leads into `value` and is good only while that lives
// unchanged.
const json* top_member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The member `key` of the object member `outer`, or none.
const json* nested_member(const json& value, std::string_view outer, std::string_view key) {
  const json* found = top_member(value, outer);
  return found ? top_member(*found, key) : nullptr;
}

// Whether a line may hold any of `names`. JSON spells every key and string as it is unless
// it uses a backslash escape, so a line with neither a backslash nor any of the names holds
// none of them and need not be parsed: most lines of a session hold nothing a listing reads.
bool may_hold_any(std::string_view line, std::initializer_list<std::string_view> names) {
  if (line.find('\\') != std::string_view::npos) return true;
  return std::ranges::any_of(
      names, [line](std::string_view name) { return line.find(name) != std::string_view::npos; });
}

// The parsed values of those of the first `count` lines that `may_matter` lets through;
// lines that are not JSON are passed over.
std::vector<json> first_json_lines(std::string_view text, std::size_t count,
                                   bool (*may_matter)(std::string_view line)) {
  std::vector<json> out;
  auto lines = text::split_lines(text);
  if (lines.size() > count) lines.resize(count);
  for (auto line : lines) {
    if (!may_matter(line)) continue;
    if (auto value = zelk::json::parse_text(line)) out.push_back(std::move(*value));
  }
  return out;
}

// A Codex line is read for its session_meta payload or a payload's message or text.
bool may_matter_to_codex(std::string_view line) {
  // Both groups must be possible. A line with a backslash passes both tests and is left for the
  // parser to decide.
  return may_hold_any(line, {"payload"}) && may_hold_any(line, {"session_meta", "message", "text"});
}

bool may_matter_to_claude(std::string_view line) {
  return may_hold_any(line, {"aiTitle"});
}

// A Cursor line is read for its cwd and its content; a role alone adds nothing.
bool may_matter_to_cursor(std::string_view line) {
  return may_hold_any(line, {"cwd", "content", "text"});
}

// Both time fields come from the one number, so the text shown and the sort key agree.
void stamp_times(ExternalSession& row, std::uint64_t modified_unix_secs) {
  row.updated_at_unix = modified_unix_secs;
  row.updated_at = unix_secs_to_rfc3339(static_cast<std::int64_t>(row.updated_at_unix));
}

// The last 36 bytes of a stem when they look like a UUID (four hyphens, whole characters).
std::optional<std::string> uuid_tail(const std::string& stem) {
  // The length test also keeps the subtraction below from wrapping round on a short stem.
  if (stem.size() < 36 || !text::is_valid_utf8(stem)) return std::nullopt;
  const auto cut = stem.size() - 36;
  // A byte of the form 10xxxxxx continues a character, so cutting there would split it and leave
  // invalid UTF-8. With a stem of 50 bytes the byte looked at is number 14, counted from 0.
  if ((static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) return std::nullopt;
  auto tail = stem.substr(cut);
  if (std::ranges::count(tail, '-') != 4) return std::nullopt;
  return tail;
}

// Adds one row per file, even when its text could not be read: the row then has the default title,
// no folder, and an id from the file name. Only a file outside the store adds none.
void parse_codex_session_file(const SessionStore& store, const StoreEntry& entry, Rows& rows) {
  constexpr std::size_t kHeadLines = 30;
  const fs::path& path = entry.path;
  std::optional<std::string> session_id, id, cwd, excerpt, title;
  const auto head = read_session_head(entry, kHeadLines, store);
  if (!head) return;
  const auto& text = head->text;
  if (text) {
    for (const auto& line : first_json_lines(*text, kHeadLines, may_matter_to_codex)) {
      const auto* payload = top_member(line, "payload");
      if (!payload) continue;
      const auto* type = top_member(line, "type");
      if (type && type->is_string() && *type == "session_meta") {
        if (auto* v = top_member(*payload, "session_id"); v && v->is_string()) session_id = *v;
        if (auto* v = top_member(*payload, "id"); v && v->is_string()) id = *v;
        // workspace_root is looked at only when the payload has no cwd key. A later session_meta
        // line replaces what an earlier one gave.
        if (auto* v = top_member(*payload, "cwd")) {
          if (v->is_string()) cwd = *v;
        } else if (auto* w = top_member(*payload, "workspace_root"); w && w->is_string()) {
          cwd = *w;
        }
      }
      // The first text found is kept, but the loop runs on, because a later line may still bring
      // the id or the folder.
      if (excerpt) continue;
      const json* message = top_member(*payload, "message");
      if (!message) message = top_member(*payload, "text");
      if (message && message->is_string()) {
        const auto& s = message->get_ref<const std::string&>();
        excerpt = first_chars(s, 160);
        title = first_chars(s, 48);
      }
    }
  }
  const auto stem = path.stem().native();
  ExternalSession row;
  // The id is taken from the first source that has one: the payload's session_id, the UUID ending
  // the file name, the payload's id, the whole stem. The UUID is tried only when the text was
  // read, so an unreadable file is known by its whole stem.
  if (session_id) {
    row.id = *session_id;
  } else if (auto tail = text ? uuid_tail(stem) : std::nullopt) {
    row.id = *tail;
  } else if (id) {
    row.id = *id;
  } else {
    // Decoding replaces bytes that are not UTF-8, which the JSON library would refuse to write
    // out.
    row.id = text::decode_utf8_lossy(stem);
  }
  row.kind = CliPeerKind::Codex;
  row.title = title.value_or("Codex session");
  row.cwd = cwd;
  row.path = path_text(path);
  stamp_times(row, head->modified_unix_secs);
  row.excerpt = excerpt.value_or("");
  row.resume_command = resume_command_for(row.kind, row.id);
  rows.push_back(std::move(row));
}

// The project folder's name stands for the working folder, with each hyphen read as a slash:
// "-Users-me-app" gives "/Users/me/app". An empty name or one that is not UTF-8 gives none, and
// the rows then match only when no root is asked for.
std::optional<std::string> claude_project_cwd(const std::string& name) {
  if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
  std::string cwd = name;
  std::ranges::replace(cwd, '-', '/');
  // A name without the leading hyphen, such as "Users-me-app", gets its slash here, so that it
  // compares as an absolute path.
  if (!cwd.starts_with('/') && (cwd.starts_with("Users/") || cwd.starts_with("Volumes/"))) {
    cwd.insert(0, "/");
  }
  return cwd;
}

// Rows of one project share the folder worked out from its name; the lines of the session files
// are read for the title alone.
void read_claude_project(const SessionStore& store, const StoreEntry& project, Rows& rows) {
  const auto cwd = claude_project_cwd(project.path.filename().native());
  for_each_entry(store, project, [&](const StoreEntry& entry) {
    const fs::path& path = entry.path;
    if (file_extension(path) != "jsonl") return;
    constexpr std::size_t kHeadLines = 20;
    const auto head = read_session_head(entry, kHeadLines, store);
    if (!head) return;
    ExternalSession row;
    row.id = text::decode_utf8_lossy(path.stem().native());
    row.kind = CliPeerKind::Claude;
    row.title = "Claude session";
    // If the head could not be read or no line holds a title, the row keeps "Claude session" and
    // an empty excerpt.
    if (head->text) {
      for (const auto& line : first_json_lines(*head->text, kHeadLines, may_matter_to_claude)) {
        const auto* title = top_member(line, "aiTitle");
        if (!title || !title->is_string()) continue;
        row.title = *title;
        row.excerpt = first_chars(row.title, 160);
        // The first string title wins, so the remaining lines need no look.
        break;
      }
    }
    row.cwd = cwd;
    row.path = path_text(path);
    stamp_times(row, head->modified_unix_secs);
    row.resume_command = resume_command_for(row.kind, row.id);
    rows.push_back(std::move(row));
  });
}

Rows read_codex_store(const SessionStore& store) {
  Rows rows;
  walk_jsonl_files(store, 3,
                   [&](const StoreEntry& e) { parse_codex_session_file(store, e, rows); });
  return rows;
}

Rows read_claude_store(const SessionStore& store) {
  Rows rows;
  for_each_entry(store, [&](const StoreEntry& entry) {
    // Sessions lie one level down, in project folders; files directly in the store are passed
    // over.
    if (entry.is_folder()) read_claude_project(store, entry, rows);
  });
  return rows;
}

// Builds rows from names and modification times without opening an entry. cwd stays unset, so
// these rows drop out as soon as a scan is filtered by a workspace root.
Rows read_morvek_store(const SessionStore& store) {
  Rows rows;
  for_each_entry(store, [&](const StoreEntry& entry) {
    const fs::path& p = entry.path;
    const bool file = entry.is_file();
    if (!file && !entry.is_folder()) return;
    const auto name = path_text(p.filename());
    if (name.empty() || name.starts_with('.')) return;
    ExternalSession row;
    // Only a file loses its extension: file "fix.json" has the id "fix", while folder "v1.2" keeps
    // its whole name, which stem() would cut to "v1".
    row.id = file ? path_text(p.stem()) : name;
    row.kind = CliPeerKind::Morvek;
    row.title = "Morvek " + row.id;
    row.path = path_text(p);
    stamp_times(row, modified_unix_secs(p));
    row.resume_command = resume_command_for(row.kind, row.id);
    rows.push_back(std::move(row));
  });
  return rows;
}

bool positive_integer(const json* value) {
  if (!value) return false;
  // The unsigned test goes first because the library calls unsigned numbers integers too, and
  // reading one above the signed maximum as int64 would turn it negative.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() > 0;
  if (value->is_number_integer()) return value->get<std::int64_t>() > 0;
  return false;
}

// A date-time with "T" or a space between date and time.
std::optional<std::int64_t> opened_at_secs(std::string text) {
  // A date such as "2024-05-01" fills positions 0 to 9, so position 10 is the separator. The text
  // is taken by value, so the caller's copy keeps its space.
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  const auto when = text::parse_rfc3339(text);
  if (!when) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(when->time_since_epoch()).count();
}

// The one reader that can fail: an unreadable file, bad JSON or a value that is no array loses the
// whole store and becomes an entry in the scan's errors. A bad item inside the array is only
// skipped.
StoreResult read_grok_store(const SessionStore& store) {
  const auto& file = store.path;
  const auto text = read_session_text(file);
  if (!text) return std::unexpected(text.error());
  auto parsed = zelk::json::parse_text(*text);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  json list = std::move(*parsed);
  if (!list.is_array()) return std::unexpected("invalid type: expected a JSON array");
  // Looked up once, as the time for every item whose opened_at is missing or cannot be parsed.
  const auto file_secs = modified_unix_secs(file);
  Rows rows;
  for (const auto& item : list) {
    const auto* id = top_member(item, "session_id");
    // An item without a usable id could not be resumed, so it gives no row.
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    ExternalSession row;
    row.id = *id;
    row.kind = CliPeerKind::Grok;
    if (auto* cwd = top_member(item, "cwd"); cwd && cwd->is_string()) row.cwd = *cwd;
    const auto* opened = top_member(item, "opened_at");
    const bool opened_text = opened && opened->is_string();
    const auto parsed = opened_text ? opened_at_secs(*opened) : std::nullopt;
    // An instant before 1970 has no unsigned form; it sorts as the oldest.
    row.updated_at_unix =
        parsed ? static_cast<std::uint64_t>(std::max<std::int64_t>(*parsed, 0)) : file_secs;
    // The store's own text is shown whenever there is one, even if it did not parse; such a row
    // shows that text but sorts by the file's time.
    if (opened_text && !opened->get_ref<const std::string&>().empty()) {
      row.updated_at = *opened;
    } else {
      row.updated_at = unix_secs_to_rfc3339(static_cast<std::int64_t>(row.updated_at_unix));
    }
    // Live means only that the item records a pid above zero; the process itself is not looked up.
    row.is_live = positive_integer(top_member(item, "pid"));
    row.title = "Grok " + first_chars(row.id, 8);
    // These sessions have no file of their own, so each row names the shared JSON file.
    row.path = path_text(file);
    row.resume_command = resume_command_for(row.kind, row.id);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The content of a Cursor message line: an array's text parts, a string, or nothing.
std::string cursor_content(const json& line) {
  // The first key present decides, whatever its type: a message.content that is a number gives
  // empty text, and the outer content is not tried.
  const json* content = nested_member(line, "message", "content");
  if (!content) content = top_member(line, "content");
  if (!content) content = top_member(line, "text");
  if (!content) return {};
  if (content->is_string()) return *content;
  if (!content->is_array()) return {};
  std::vector<std::string> parts;
  for (const auto& part : *content) {
    // Parts without a text string add nothing, not even an empty line: texts "a" and "b" with
    // another part between them give "a", a newline, "b".
    if (auto* t = top_member(part, "text"); t && t->is_string()) parts.push_back(*t);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\n" : "") + parts[i];
  return out;
}

void erase_all(std::string& text, std::string_view what) {
  // The search goes on from the same offset, since the erase moved the following text there; two
  // copies side by side both go. `what` must not be empty, or it would be found forever.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
}

void parse_cursor_agent_transcript(const SessionStore& store, const StoreEntry& entry, Rows& rows) {
  const fs::path& path = entry.path;
  const auto shown = path_text(path);
  // The walk hands over every .jsonl file under the projects, so others are turned away by path
  // here, before one is opened.
  if (shown.find("agent-transcripts") == std::string::npos) return;
  constexpr std::size_t kHeadLines = 80;
  const auto head = read_session_head(entry, kHeadLines, store);
  if (!head) return;
  ExternalSession row;
  row.id = path_text(path.stem());
  row.kind = CliPeerKind::Cursor;
  std::optional<std::string> title;
  if (head->text) {
    for (const auto& line : first_json_lines(*head->text, kHeadLines, may_matter_to_cursor)) {
      // The first string cwd stays; later lines do not change it.
      if (!row.cwd) {
        const json* cwd = top_member(line, "cwd");
        if (!cwd) cwd = nested_member(line, "message", "cwd");
        if (cwd && cwd->is_string()) row.cwd = *cwd;
      }
      const json* role_value = top_member(line, "role");
      if (!role_value) role_value = nested_member(line, "message", "role");
      const std::string role = role_value && role_value->is_string() ? *role_value : "";
      auto content = cursor_content(line);
      // Tags go before the trim, so a message that held nothing else ends up empty and is skipped.
      erase_all(content, "<user_query>");
      erase_all(content, "</user_query>");
      const std::string cleaned(text::trim_whitespace(content));
      if (cleaned.empty()) continue;
      // The title comes from the first non-empty message whose role contains "user"; the excerpt
      // below takes messages of any role.
      if (!title && role.find("user") != std::string::npos) title = first_chars(cleaned, 80);
      // The length is tested before the append, so 240 is no hard limit: 239 characters, a newline
      // and a piece of 160 make 400 at most.
      if (text::count_chars(row.excerpt) < 240) {
        if (!row.excerpt.empty()) row.excerpt += "\n";
        row.excerpt += first_chars(cleaned, 160);
      }
    }
  }
  row.title = title.value_or("Cursor session");
  row.path = shown;
  stamp_times(row, head->modified_unix_secs);
  // resume_command stays empty, which is also what resume_command_for answers for this kind.
  rows.push_back(std::move(row));
}

Rows read_cursor_store(const SessionStore& store) {
  Rows rows;
  walk_jsonl_files(store, 5,
                   [&](const StoreEntry& e) { parse_cursor_agent_transcript(store, e, rows); });
  return rows;
}

std::optional<std::string> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    // A variable set to an empty string counts as unset, so an empty HOME falls through to
    // USERPROFILE.
    if (const char* value = std::getenv(name); value && *value) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

namespace {

// Where each kind keeps its sessions under the home folder, and whether that is one file.
struct StorePlace {
  const char* first;
  const char* second;
  // Picks the presence test in scan_all_stores: a regular file or a folder.
  bool is_file;
};

StorePlace store_place(CliPeerKind kind) {
  switch (kind) {
    case CliPeerKind::Codex:
      return {".codex", "sessions", false};
    case CliPeerKind::Claude:
      return {".claude", "projects", false};
    case CliPeerKind::Morvek:
      return {".morvek", "tasks", false};
    case CliPeerKind::Grok:
      return {".grok", "active_sessions.json", true};
    case CliPeerKind::Cursor:
      return {".cursor", "projects", false};
  }
  return {".codex", "sessions", false};
}

// Both the scan and store_holding build their paths here, so what is listed and what may be read
// stay in the same places.
fs::path store_path(const fs::path& base, CliPeerKind kind) {
  const auto place = store_place(kind);
  return base / place.first / place.second;
}

// Every row of every present store, unfiltered, in collection order.
ExternalSessionScan scan_all_stores() {
  ExternalSessionScan scan;
  const auto home = home_folder();
  if (!home) {
    scan.errors.push_back("HOME/USERPROFILE not set");
    return scan;
  }
  const fs::path base(*home);
  const auto folder_reader = [](Rows (*read)(const SessionStore&)) {
    // Wraps a reader that cannot fail so it fits the table beside the Grok one. The pointer is
    // captured by value because the wrapper outlives this call.
    return [read](const SessionStore& store) -> StoreResult { return read(store); };
  };
  // The table's order is the order of errors, of scanned stores and, through the stable sort
  // later, of rows with equal times.
  const std::pair<CliPeerKind, std::function<StoreResult(const SessionStore&)>> stores[] = {
      {CliPeerKind::Codex, folder_reader(read_codex_store)},
      {CliPeerKind::Claude, folder_reader(read_claude_store)},
      {CliPeerKind::Morvek, folder_reader(read_morvek_store)},
      {CliPeerKind::Grok, read_grok_store},
      {CliPeerKind::Cursor, folder_reader(read_cursor_store)},
  };
  for (const auto& [kind, read] : stores) {
    const auto store = store_path(base, kind);
    const auto location = path_text(store);
    const auto prefix = std::string(cli_peer_kind_name(kind)) + ": ";
    // With an error code these tests do not throw on a file-system error; they answer false, and
    // the store is reported missing.
    std::error_code ec;
    const bool present =
        store_place(kind).is_file ? fs::is_regular_file(store, ec) : fs::is_directory(store, ec);
    // A store that is present but cannot be resolved is reported as missing too.
    const auto resolved = present ? resolve_session_store(store) : std::nullopt;
    if (!resolved) {
      scan.errors.push_back(prefix + "missing " + location);
      continue;
    }
    auto found = read(*resolved);
    if (!found) {
      scan.errors.push_back(prefix + found.error());
      // One failed store ends only its own turn; the others are still read.
      continue;
    }
    scan.scanned.push_back(location);
    std::ranges::move(*found, std::back_inserter(scan.sessions));
  }
  return scan;
}

}  // namespace

ExternalSessionScan discover_external_sessions(const std::optional<std::string>& root,
                                               std::uint64_t limit) {
  // A limit of 0 becomes 1 and 500 becomes 100.
  limit = std::clamp<std::uint64_t>(limit, 1, 100);
  auto scan = scan_all_stores();
  // Filtering comes before the cut, so the limit counts only rows of the workspace; cutting first
  // could leave none of them.
  std::erase_if(scan.sessions, [&](const ExternalSession& row) {
    return !session_matches_workspace(row.cwd, root);
  });
  std::ranges::stable_sort(scan.sessions, [](const auto& a, const auto& b) {
    return a.updated_at_unix > b.updated_at_unix;
  });
  // Sorted newest first by now, so the rows dropped are the oldest.
  if (scan.sessions.size() > limit) scan.sessions.resize(limit);
  return scan;
}

// Paths are compared as text, so `path` must be spelled as a scan lists it; another spelling of
// the same file, say with "..", is not found. Where several rows share a path, the first in
// collection order is returned.
std::optional<ExternalSession> find_listed_session(std::string_view path) {
  auto scan = scan_all_stores();
  auto found = std::ranges::find_if(scan.sessions,
                                    [&](const ExternalSession& row) { return row.path == path; });
  if (found == scan.sessions.end()) return std::nullopt;
  return std::move(*found);
}

std::optional<SessionStore> store_holding(const fs::path& entry) {
  const auto home = home_folder();
  if (!home) return std::nullopt;
  for (const auto kind : {CliPeerKind::Codex, CliPeerKind::Claude, CliPeerKind::Morvek,
                          CliPeerKind::Grok, CliPeerKind::Cursor}) {
    // Stores are resolved afresh on each call, so a link changed since the last one is seen. An
    // absent store is passed over.
    auto store = resolve_session_store(store_path(fs::path(*home), kind));
    if (store && store->holds(entry)) return store;
  }
  return std::nullopt;
}

}  // namespace zelk::external
