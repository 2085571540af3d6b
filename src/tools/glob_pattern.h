#pragma once
// The glob patterns of the glob tool, matched against paths relative to the base folder
// with "/" between names: "*", "?", "[a-c]", "[!x]" within a name, "**" for any number of
// whole names. A pattern without "/" matches a file name at any depth.
#include <memory>
#include <string_view>

namespace zelk::tools {

class GlobPattern {
 public:
  explicit GlobPattern(std::string_view pattern);
  ~GlobPattern();
  GlobPattern(GlobPattern&&) noexcept;
  GlobPattern& operator=(GlobPattern&&) noexcept;

  bool matches(std::string_view relative_path) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace zelk::tools
