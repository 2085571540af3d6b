#pragma once
// Sessions that other agent command-line tools keep under the home folder: one scan of the
// five stores, and the recent text of one session file. Nothing is cached or written.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::external {

enum class CliPeerKind { Codex, Claude, Morvek, Grok, Cursor };

std::string_view cli_peer_kind_name(CliPeerKind kind);  // "codex", "claude", ...

struct ExternalSession {
  std::string id;
  CliPeerKind kind = CliPeerKind::Codex;
  std::string title;
  std::optional<std::string> cwd;
  std::string path;
  std::string updated_at;
  std::uint64_t updated_at_unix = 0;
  std::string excerpt;
  bool is_live = false;
  std::string resume_command;
};

struct ExternalSessionScan {
  std::vector<ExternalSession> sessions;  // newest first
  std::vector<std::string> scanned;       // the stores read, in store order
  std::vector<std::string> errors;        // "<kind>: <message>" per failed store
};

nlohmann::json session_to_json(const ExternalSession& session);
nlohmann::json scan_to_json(const ExternalSessionScan& scan);

std::string resume_command_for(CliPeerKind kind, std::string_view id);

// Whether a session that ran in `cwd` belongs to the workspace `root` (no root: all do).
bool session_matches_workspace(const std::optional<std::string>& cwd,
                               const std::optional<std::string>& root);

// Whole seconds as RFC 3339 with "+00:00"; out of calendar range, the decimal digits.
std::string unix_secs_to_rfc3339(std::int64_t secs);

// The five stores under HOME (else USERPROFILE), kept for `root`, newest first, at most
// `limit` rows (brought into 1..100). Never fails: problems land in `errors`.
ExternalSessionScan discover_external_sessions(const std::optional<std::string>& root,
                                               std::uint64_t limit);

// The session a fresh scan of every store (no workspace filter, no limit) lists as read from
// `path`: what a model may name without naming any file it likes.
std::optional<ExternalSession> find_listed_session(std::string_view path);

// The last lines of a session file as text, oldest first, at most `max_chars` characters
// (brought into 80..8000): when longer, its last characters behind "…", since a transcript's
// newest text is its point. The file is read backwards from its end within a fixed byte
// budget, whatever its size. Only a file in one of the stores is read, every link resolved
// (the file's and the store's), so a path or a planted link reaches nothing outside them:
// otherwise "session file lies outside its store: <path>". Any other error is the read's own
// text.
std::expected<std::string, std::string> read_external_session_transcript(std::string_view path,
                                                                         std::uint64_t max_chars);

}  // namespace zelk::external
