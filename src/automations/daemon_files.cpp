/*
 * Reads and writes the daemon's JSON files: the workspace registry, the fire state and the
 * heartbeat. Each reader describes its file as a record of keys and setters that fill local
 * variables, and hands back a result only if the whole record was read. The writers build an
 * ordered document, turn it into text with pretty_file_text and pass it to write_daemon_file,
 * which prepares the folder first. Keys are spelled out separately on the reading and writing
 * sides, so a renamed key must change in both.
 */
#include "automations/daemon_files.h"

#include <nlohmann/json.hpp>

#include "automations/file_text.h"
#include "json/text_record.h"
#include "runtime/files.h"

namespace zelk::automations {
namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

namespace {

// The setters hold references to the entry, so it must outlive the record that is returned.
json::TextRecord workspace_record(RegisteredWorkspace& out) {
  return {"struct RegisteredWorkspace",
          {{"root", [&](json::TextValue& v) { return v.text(out.root); }},
           {"workspaceID", [&](json::TextValue& v) { return v.text(out.workspace_id); }},
           {"registeredAt", [&](json::TextValue& v) { return v.text(out.registered_at); }}}};
}

// Reads an object with free keys, each mapped to a time kept as plain text; the time's format is
// not checked here. A value that is not text makes the whole read fail.
bool read_last_fired(json::TextValue& v, LastFired& out) {
  return v.map([&](std::string key, json::TextValue& value) {
    std::string when;
    if (!value.text(when)) return false;
    out[std::move(key)] = std::move(when);
    return true;
  });
}

}  // namespace

// Always three fraction digits and a Z suffix, so times written this way have equal width and sort
// correctly as text.
std::string format_tick_time(Instant t) {
  return text::format_rfc3339(t, text::FractionDigits::Millis, text::UtcSuffix::Z);
}

fs::path automations_subdir(const fs::path& folder) {
  return folder / "automations";
}

fs::path daemon_state_dir() {
  return automations_subdir(runtime::app_data_dir());
}

// Indents by two spaces and leaves non-ASCII characters unescaped. Bytes that are not valid UTF-8
// become the replacement character; with the default handler, dump would throw on them.
std::string pretty_file_text(const OrderedJson& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, std::string> write_daemon_file(const fs::path& file, std::string_view text) {
  if (auto made = runtime::create_private_dirs(file.parent_path()); !made) {
    return std::unexpected(made.error());
  }
  // Mode 0600 lets only the owner read and write the file.
  return runtime::write_file_atomic(file, text, 0600);
}

// None stands for an unreadable file as well as a malformed one, while an empty list is a valid
// registry without workspaces. Callers treat the two differently.
std::optional<std::vector<RegisteredWorkspace>> read_registry(const fs::path& file) {
  const auto text = read_utf8_file(file);
  if (!text) return std::nullopt;
  std::vector<RegisteredWorkspace> list;
  const json::TextRecord registry{"struct Registry",
                                  {{"workspaces", [&](json::TextValue& v) {
                                      return v.list([&](json::TextValue& element) {
                                        // Each element gets a fresh entry, which joins the list
                                        // only once its whole record has been read.
                                        RegisteredWorkspace entry;
                                        if (!element.record(workspace_record(entry))) return false;
                                        list.push_back(std::move(entry));
                                        return true;
                                      });
                                    }}}};
  // read_record_text returns the error, so a set result means failure; entries gathered before it
  // are discarded with the list.
  if (json::read_record_text(*text, registry)) return std::nullopt;
  return list;
}

std::expected<void, std::string> write_registry(const fs::path& file,
                                                const std::vector<RegisteredWorkspace>& list) {
  OrderedJson entries = OrderedJson::array();
  for (const auto& w : list) {
    // Every inner pair starts with a string, so the JSON library builds an object from this list,
    // with its keys in the order written.
    entries.push_back(
        {{"root", w.root}, {"workspaceID", w.workspace_id}, {"registeredAt", w.registered_at}});
  }
  OrderedJson doc = OrderedJson::object();
  doc["workspaces"] = std::move(entries);
  return write_daemon_file(file, pretty_file_text(doc));
}

// Takes the text rather than a path and keeps the reason for a failure, which load_fire_state
// throws away.
std::expected<FireState, std::string> read_fire_state(std::string_view text) {
  FireState out;
  const json::TextRecord state{
      "struct FireState",
      {{"lastFired", [&](json::TextValue& v) { return read_last_fired(v, out.last_fired); }},
       {"staged", [&](json::TextValue& v) { return v.text_list(out.staged); },
        [&] { out.staged.clear(); }}},
      1};  // files of earlier versions hold no staged cards
  if (auto error = json::read_record_text(text, state)) return std::unexpected(error->to_string());
  return out;
}

// A missing, unreadable or malformed file gives an empty state, just as if nothing had fired yet.
FireState load_fire_state(const fs::path& file) {
  const auto text = read_utf8_file(file);
  if (!text) return {};
  auto state = read_fire_state(*text);
  return state ? std::move(*state) : FireState{};
}

std::expected<void, std::string> write_fire_state(const fs::path& file, const FireState& state) {
  OrderedJson map = OrderedJson::object();
  for (const auto& [key, when] : state.last_fired) map[key] = when;  // std::map: byte order
  OrderedJson doc = OrderedJson::object();
  doc["lastFired"] = std::move(map);
  // With nothing staged the key is left out, so the file has the same shape as those of earlier
  // versions, which the reader accepts.
  if (!state.staged.empty()) doc["staged"] = state.staged;
  return write_daemon_file(file, pretty_file_text(doc));
}

// Any failure gives none, which automations_sync treats like a stale heartbeat. The time of the
// last tick stays text, and judging its age is left to the caller.
std::optional<Heartbeat> read_heartbeat(const fs::path& file) {
  const auto text = read_utf8_file(file);
  if (!text) return std::nullopt;
  Heartbeat h;
  const json::TextRecord record{
      "struct Heartbeat",
      {{"pid", [&](json::TextValue& v) { return v.u32(h.pid); }},
       {"version", [&](json::TextValue& v) { return v.text(h.version); }},
       {"lastTickAt", [&](json::TextValue& v) { return v.text(h.last_tick_at); }},
       {"registeredWorkspaces", [&](json::TextValue& v) { return v.u64(h.registered_workspaces); }},
       {"runnableAutomations", [&](json::TextValue& v) { return v.u64(h.runnable_automations); }}}};
  if (json::read_record_text(*text, record)) return std::nullopt;
  return h;
}

namespace {
// The ordered form keeps this key order in the file. A new heartbeat field must be added here, in
// read_heartbeat and in heartbeat_to_json_value.
OrderedJson heartbeat_file_fields(const Heartbeat& h) {
  return {{"pid", h.pid},
          {"version", h.version},
          {"lastTickAt", h.last_tick_at},
          {"registeredWorkspaces", h.registered_workspaces},
          {"runnableAutomations", h.runnable_automations}};
}
}  // namespace

std::expected<void, std::string> write_heartbeat(const fs::path& file, const Heartbeat& h) {
  return write_daemon_file(file, pretty_file_text(heartbeat_file_fields(h)));
}

// The same fields for responses, in the JSON type that sorts its keys by name.
nlohmann::json heartbeat_to_json_value(const Heartbeat& h) {
  return nlohmann::json{{"pid", h.pid},
                        {"version", h.version},
                        {"lastTickAt", h.last_tick_at},
                        {"registeredWorkspaces", h.registered_workspaces},
                        {"runnableAutomations", h.runnable_automations}};
}

}  // namespace zelk::automations
