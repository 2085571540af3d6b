#pragma once
// Readers of git's output: porcelain v1 status lines, left-right counts, remote lines and
// plain line lists. They never fail: a line that does not fit is skipped or read as 0.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::git {

struct ChangeRow {
  std::string path;
  std::string status;  // "added", "conflicted", "deleted", "modified", "renamed", "untracked"
  std::optional<std::string> old_path;
};

struct PorcelainStatus {
  std::vector<ChangeRow> staged;
  std::vector<ChangeRow> unstaged;
  std::vector<ChangeRow> untracked;
  std::vector<ChangeRow> conflicted;
};

struct AheadBehind {
  std::uint32_t behind = 0;
  std::uint32_t ahead = 0;
};

struct RemoteRow {
  std::string name;
  std::string url;
  std::string kind;
};

// The lines of `text` cut at "\n" (a "\r" before it dropped), empty lines skipped,
// nothing trimmed.
std::vector<std::string_view> nonempty_lines(std::string_view text);

// The lines of `text`, each trimmed of white space, blank ones skipped.
std::vector<std::string> split_pieces(std::string_view text);

// Each path by its real name, as git's quoting is read back (git/quoted_paths.h).
PorcelainStatus parse_git_status_porcelain(std::string_view text);

// Left-right rev-list counts: the first field is behind, the second ahead.
AheadBehind parse_ahead_behind(std::string_view text);

std::vector<RemoteRow> parse_git_remotes(std::string_view text);

bool any_status_deleted(const std::vector<ChangeRow>& rows);

nlohmann::json to_json(const ChangeRow& row);
nlohmann::json to_json(const std::vector<ChangeRow>& rows);
nlohmann::json to_json(const RemoteRow& row);

}  // namespace zelk::git
