#pragma once
// git writes a path as a C string literal in double quotes when it holds a control
// character, a double quote, a backslash or (unless core.quotePath is off) a byte of 0x80
// or more; status lines quote a path with a space too. These readers give the real names
// back, so no row, listing or linter is handed a name that does not exist.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::git {

// The real name of one path field: a whole C literal decoded, any other text as it is (so is
// a literal that is not well formed, which git never writes).
std::string unquote_git_path(std::string_view field);

struct StatusPaths {
  std::string path;
  std::optional<std::string> old_path;  // the source of a rename or copy
};

// The path part of a porcelain v1 status line: "old -> new" for a rename or copy, each side
// unquoted; an arrow inside a quoted name belongs to that name.
StatusPaths read_status_paths(std::string_view text);

// One path per line, as name-only diffs and ls-files print them: lines cut at "\n" (a "\r"
// before it dropped), empty ones skipped, each unquoted.
std::vector<std::string> read_path_lines(std::string_view text);

}  // namespace zelk::git
