#pragma once
// The path arguments that name one file of a project folder, as git is handed them.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelk::services {

// A path that stays inside its project folder, exactly as it was given (never trimmed: a
// name may begin or end with blanks). Only literal_path_in makes one; git reads it as a
// literal pathspec (services/git_runner.h), so it names that one file.
class LiteralPath {
 public:
  const std::string& text() const { return text_; }

 private:
  friend std::expected<LiteralPath, std::string> literal_path_in(
      const std::filesystem::path& folder, std::string_view text);
  explicit LiteralPath(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The checks of the text alone: "path cannot be empty" when it is empty or white space
// only; "path traversal not allowed" when one of its components is ".." (a name such as
// "dots..txt" is fine); "path contains NUL" when it holds a NUL byte. For a command that
// answers its own argument errors before it looks at the folder.
std::expected<void, std::string> check_literal_path_text(std::string_view text);

// Checks `text` as a path relative to `folder`, or as an absolute path (front ends send
// those): check_literal_path_text, then "path traversal not allowed" when its folder, links
// resolved, is not inside `folder`, so an absolute path reaches no other part of the
// repository than a relative one does. The last name is not followed, so a link is a file of
// its own.
std::expected<LiteralPath, std::string> literal_path_in(const std::filesystem::path& folder,
                                                        std::string_view text);

}  // namespace zelk::services
