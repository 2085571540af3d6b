#pragma once
// The daemon folder shared by the daemon process and the foreground host, and three of its
// files: the registry of watched workspaces, the fire state and the heartbeat of the last
// tick. Each is written whole through a temporary sibling and a rename, so a reader in
// another process never meets half a file; a missing or broken file reads as none.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "automations/schedule.h"

namespace zelk::automations {

// The one time form the daemon writes: RFC 3339 in UTC, three fraction digits and "Z".
std::string format_tick_time(Instant t);

inline constexpr std::string_view kRegistryFile = "workspaces.json";
inline constexpr std::string_view kFireStateFile = "state.json";
inline constexpr std::string_view kHeartbeatFile = "heartbeat.json";
inline constexpr std::string_view kSpoolFolder = "spool";
inline constexpr std::string_view kDaemonVersion = "zelkd/1";

struct RegisteredWorkspace {
  std::string root;
  std::string workspace_id;   // "workspaceID"
  std::string registered_at;  // "registeredAt"
  bool operator==(const RegisteredWorkspace&) const = default;
};

// Fire-state key ("<root>|<slug>") to the instant it last fired.
using LastFired = std::map<std::string, std::string>;

// The content of state.json: when each automation last fired, and the ids of the cards its
// last tick staged for those fires (automations/spool_staging.h), written only when there
// are any.
struct FireState {
  LastFired last_fired;             // "lastFired"
  std::vector<std::string> staged;  // "staged"
  bool operator==(const FireState&) const = default;
};

struct Heartbeat {
  std::uint32_t pid = 0;
  std::string version;
  std::string last_tick_at;                 // "lastTickAt"
  std::uint64_t registered_workspaces = 0;  // "registeredWorkspaces"
  std::uint64_t runnable_automations = 0;   // "runnableAutomations"
  bool operator==(const Heartbeat&) const = default;
};

// `folder` joined with "automations": below a workspace's ".zelk" and the application folder.
std::filesystem::path automations_subdir(const std::filesystem::path& folder);
// The daemon folder: the application folder joined with "automations". Creates nothing.
std::filesystem::path daemon_state_dir();

std::optional<std::vector<RegisteredWorkspace>> read_registry(const std::filesystem::path& file);
std::expected<void, std::string> write_registry(const std::filesystem::path& file,
                                                const std::vector<RegisteredWorkspace>& list);

// Reads the text of state.json; the error is the reader's (never shown).
std::expected<FireState, std::string> read_fire_state(std::string_view text);
// The tick's loading rule: anything unreadable is the empty state.
FireState load_fire_state(const std::filesystem::path& file);
std::expected<void, std::string> write_fire_state(const std::filesystem::path& file,
                                                  const FireState& state);

std::optional<Heartbeat> read_heartbeat(const std::filesystem::path& file);
std::expected<void, std::string> write_heartbeat(const std::filesystem::path& file,
                                                 const Heartbeat& heartbeat);
nlohmann::json heartbeat_to_json_value(const Heartbeat& heartbeat);

// The pretty form of the daemon's files and cards: two-space indent, ": " after keys, no
// final line break. `value` is an ordered JSON value.
std::string pretty_file_text(const nlohmann::ordered_json& value);

// Creates the daemon's folders (0700 for those it makes) and writes `text` through a
// temporary sibling; the error is the operating system's text.
std::expected<void, std::string> write_daemon_file(const std::filesystem::path& file,
                                                   std::string_view text);

}  // namespace zelk::automations
