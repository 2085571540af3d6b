// Glob patterns against relative paths.
#include "tools/glob_pattern.h"

#include <gtest/gtest.h>

namespace zelk::tools {
namespace {

TEST(GlobPattern, MatchesTheTable) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  // A pattern without a slash is held against the last part of the path, so "*.rs" finds
  // a/b/c/lib.rs. One with a slash must fit the whole path from its start. A star stays within one
  // folder, while a double star may stand for no folder at all. Case counts, a backslash is an
  // ordinary character, an unclosed "[" stands for itself, and "?" takes one character, not one
  // byte, as the é row shows.
  const Case cases[] = {
      {"*.rs", "src/main.rs", true},
      {"*.rs", "a/b/c/lib.rs", true},
      {"*.rs", "main.rs", true},
      {"src/*.rs", "src/main.rs", true},
      {"src/*.rs", "src/bin/x.rs", false},
      {"src/**/*.rs", "src/main.rs", true},
      {"src/**/*.rs", "src/bin/x.rs", true},
      {"src/**/*.rs", "lib/src/main.rs", false},
      {"src/main.rs", "src/main.rs", true},
      {"src/main.rs", "a/src/main.rs", false},
      {"**/*.RS", "main.rs", false},
      {"src\\*.rs", "src/main.rs", false},
      {"src\\*.rs", "src\\main.rs", true},
      {"[!a]*.txt", "b.txt", true},
      {"[!a]*.txt", "a.txt", false},
      {"[^a]*.txt", "c.txt", true},
      {"[a-c].md", "b.md", true},
      {"[a-c].md", "d.md", false},
      {"[a-c-].md", "-.md", true},
      {"[.md", "[.md", true},
      {"[]x", "]x", false},
      {"[!]", "z", true},
      {"?.txt", "é.txt", true},
      {"?.txt", "ab.txt", false},
      {"*", "", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**/x", "x", true},
      {"a//b*", "a//bc", true},
      {"a/**/**/b", "a/b", true},
      {"docs/**", "docs/a/b.md", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.path), c.matches) << c.pattern << " ~ " << c.path;
  }
}

TEST(GlobPattern, ManyDoubleStarsStayFast) {
  // Remembered failures keep this polynomial; a plain backtracking matcher takes ages.
  GlobPattern pattern("**/**/**/**/**/**/**/**/**/**/**/**/z");
  std::string path;
  // Forty folders can be shared out among the double stars in a vast number of ways, and all must
  // fail because the path ends in y, not z.
  for (int i = 0; i < 40; ++i) path += "d/";
  path += "y";
  EXPECT_FALSE(pattern.matches(path));
}

}  // namespace
}  // namespace zelk::tools
