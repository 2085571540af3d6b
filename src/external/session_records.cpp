// The JSON forms of sessions and scans, resume commands, the workspace rule and time texts.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "external/sessions.h"
#include "text/rfc3339.h"
#include "text/utf8.h"

namespace zelk::external {

// No default case, so a compiler can warn when a new kind lacks a name. The names also prefix the
// per-store errors in scan_all_stores. The final return serves only values outside the enum.
std::string_view cli_peer_kind_name(CliPeerKind kind) {
  switch (kind) {
    case CliPeerKind::Codex:
      return "codex";
    case CliPeerKind::Claude:
      return "claude";
    case CliPeerKind::Morvek:
      return "morvek";
    case CliPeerKind::Grok:
      return "grok";
    case CliPeerKind::Cursor:
      return "cursor";
  }
  return "codex";
}

nlohmann::json session_to_json(const ExternalSession& s) {
  nlohmann::json out = {{"id", s.id},
                        {"kind", cli_peer_kind_name(s.kind)},
                        {"title", s.title},
                        {"cwd", nullptr},
                        {"path", s.path},
                        {"updated_at", s.updated_at},
                        {"updated_at_unix", s.updated_at_unix},
                        {"excerpt", s.excerpt},
                        {"is_live", s.is_live},
                        {"resume_command", s.resume_command}};
  // The key is set to null above and replaced here, so "cwd" is present in the object even when
  // the folder is unknown.
  if (s.cwd) out["cwd"] = *s.cwd;
  return out;
}

nlohmann::json scan_to_json(const ExternalSessionScan& scan) {
  auto sessions = nlohmann::json::array();
  for (const auto& s : scan.sessions) sessions.push_back(session_to_json(s));
  return {{"sessions", std::move(sessions)}, {"scanned", scan.scanned}, {"errors", scan.errors}};
}

// Cursor rows have no command to resume by, so they get an empty string.
std::string resume_command_for(CliPeerKind kind, std::string_view id) {
  switch (kind) {
    case CliPeerKind::Codex:
      return "codex resume " + std::string(id);
    case CliPeerKind::Claude:
      return "claude --resume " + std::string(id);
    case CliPeerKind::Morvek:
      return "morvek --resume " + std::string(id);
    case CliPeerKind::Grok:
      return "grok --resume " + std::string(id);
    case CliPeerKind::Cursor:
      return {};
  }
  return {};
}

namespace {

std::string slashed_trim(std::string_view text) {
  std::string out(text::trim_whitespace(text));
  std::ranges::replace(out, '\\', '/');
  return out;
}

}  // namespace

// Either path may contain the other: root "/work/app" matches "/work/app/src" and also "/work".
// The added slash keeps "/work/app2" out.
bool session_matches_workspace(const std::optional<std::string>& cwd,
                               const std::optional<std::string>& root) {
  // This test comes first, so without a root even a session of unknown folder matches; with a root
  // such a session is dropped.
  if (!root || text::trim_whitespace(*root).empty()) return true;
  if (!cwd || text::trim_whitespace(*cwd).empty()) return false;
  const auto c = slashed_trim(*cwd);
  const auto r = slashed_trim(*root);
  return c == r || c.starts_with(r + "/") || r.starts_with(c + "/");
}

std::string unix_secs_to_rfc3339(std::int64_t secs) {
  // Years 0000 to 9999 are all RFC 3339 can write.
  constexpr std::int64_t kFirst = -62167219200;
  constexpr std::int64_t kLast = 253402300799;
  if (secs < kFirst || secs > kLast) return std::to_string(secs);
  // The cast must precede the multiplication: 253402300799 seconds are about 2.5e20 nanoseconds,
  // while a signed 64-bit integer ends near 9.2e18. For 0 the result is
  // "1970-01-01T00:00:00+00:00".
  const text::TimePoint t{text::Nanoseconds(static_cast<text::TimeRep>(secs) * 1'000'000'000)};
  return text::format_rfc3339(t, text::FractionDigits::None, text::UtcSuffix::PlusZero);
}

}  // namespace zelk::external
