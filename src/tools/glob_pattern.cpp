/*
 * Compiles a glob pattern once so that many paths can be matched against it. The constructor keeps
 * a pattern with a slash and no wildcard as plain text to compare whole, and turns anything else
 * into one segment per name. matches splits the path in the same way, decodes its names to code
 * points and walks segments and names together, with match_segment judging single names. The table
 * of failed positions belongs to each call, so matching leaves the object unchanged.
 */
#include "tools/glob_pattern.h"

#include <optional>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace zelk::tools {
namespace {

// One step of a segment. c has a meaning for Literal only, and negated and ranges for Set only.
struct Token {
  enum class Kind { Literal, AnyOne, Star, Set, Never };
  Kind kind = Kind::Literal;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges{};

  bool matches(char32_t x) const {
    switch (kind) {
      case Kind::Literal:
        return x == c;
      case Kind::AnyOne:
        return true;
      case Kind::Set: {
        bool in = false;
        // Both ends belong to the range, and a reversed one such as "c-a" holds nothing.
        for (auto [lo, hi] : ranges) in = in || (lo <= x && x <= hi);
        return in != negated;
      }
      // Star is handled by match_segment before it asks here, and Never refuses every character.
      default:
        return false;
    }
  }
};

using Segment = std::vector<Token>;

Segment compile_segment(std::string_view text) {
  const auto chars = text::to_code_points(text);
  Segment tokens;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'?') {
      tokens.push_back({Token::Kind::AnyOne});
    } else if (c == U'*') {
      // Neighbouring stars become one token, so "a**b" works like "a*b"; only a part that is
      // exactly "**" spans names.
      if (tokens.empty() || tokens.back().kind != Token::Kind::Star) {
        tokens.push_back({Token::Kind::Star});
      }
    } else if (c == U'[') {
      std::size_t close = chars.find(U']', i + 1);
      if (close == std::u32string::npos) {
        tokens.push_back({Token::Kind::Literal, c});  // a lone "[" is itself
        continue;
      }
      if (close == i + 1) {
        tokens.push_back({Token::Kind::Never});  // "[]" matches nothing
        i = close;
        continue;
      }
      Token set{Token::Kind::Set};
      std::size_t k = i + 1;
      if (chars[k] == U'!' || chars[k] == U'^') {
        set.negated = true;
        ++k;
      }
      while (k < close) {
        // A dash makes a range only with a character on each side inside the brackets: "[a-c]" is
        // one range, while "[a-]" is "a" and "-" singly.
        if (k + 2 < close && chars[k + 1] == U'-') {
          set.ranges.emplace_back(chars[k], chars[k + 2]);
          k += 3;
        } else {
          set.ranges.emplace_back(chars[k], chars[k]);
          ++k;
        }
      }
      tokens.push_back(std::move(set));
      // Stops on the closing bracket, and the loop's own step moves past it.
      i = close;
    } else {
      tokens.push_back({Token::Kind::Literal, c});
    }
  }
  return tokens;
}

// One name against one segment: "*" backs off one character at a time from its last use.
bool match_segment(const Segment& tokens, std::u32string_view name) {
  std::size_t t = 0, n = 0;
  std::size_t star_t = std::u32string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (t < tokens.size() && tokens[t].kind == Token::Kind::Star) {
      star_t = t++;
      star_n = n;
    } else if (t < tokens.size() && tokens[t].matches(name[n])) {
      ++t;
      ++n;
    } else if (star_t != std::u32string_view::npos) {
      // The last star takes one more character and the tokens after it start again. With "*ab"
      // against "aab", "b" fails on the second "a", star_n becomes 1, and "ab" then matches the
      // rest.
      t = star_t + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == Token::Kind::Star) ++t;
  return t == tokens.size();
}

// Empty parts are kept: "a//b" gives "a", "" and "b", and empty text gives one empty part. The
// views point into the given text, which must outlive them.
std::vector<std::string_view> split_slash(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('/', start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

struct GlobPattern::Compiled {
  enum class Mode { Exact, Segments } mode = Mode::Segments;
  std::string exact;
  // A null segment stands for "**".
  std::vector<std::optional<Segment>> segments;

  // Whether segments[i..] consume names[j..]; `memo` remembers failed positions so repeated
  // "**" stay polynomial.
  bool match(std::size_t i, std::size_t j, const std::vector<std::u32string>& names,
             std::vector<char>& failed) const {
    // The table is flat, one row per segment position. j may equal names.size(), hence the extra
    // column.
    const std::size_t width = names.size() + 1;
    if (failed[i * width + j]) return false;
    bool ok = false;
    if (i == segments.size()) {
      ok = j == names.size();
    } else if (!segments[i]) {
      for (std::size_t k = j; k <= names.size() && !ok; ++k) ok = match(i + 1, k, names, failed);
    } else {
      ok = j < names.size() && match_segment(*segments[i], names[j]) &&
           match(i + 1, j + 1, names, failed);
    }
    // Only failures need storing, because a success ends the whole walk.
    if (!ok) failed[i * width + j] = 1;
    return ok;
  }
};

GlobPattern::GlobPattern(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
  const bool has_slash = pattern.find('/') != std::string_view::npos;
  const bool has_wild = pattern.find_first_of("*?[") != std::string_view::npos;
  if (has_slash && !has_wild) {
    compiled_->mode = Compiled::Mode::Exact;
    compiled_->exact = pattern;
    return;
  }
  std::vector<std::string_view> parts;
  if (has_slash) {
    parts = split_slash(pattern);
  } else {
    parts = {"**", pattern};
  }
  for (auto part : parts) {
    if (part == "**") {
      compiled_->segments.emplace_back(std::nullopt);
    } else {
      compiled_->segments.emplace_back(compile_segment(part));
    }
  }
}

// Defined here because deleting Compiled through unique_ptr needs the complete type, which the
// header only declares.
GlobPattern::~GlobPattern() = default;
// Moving leaves the source without its Compiled, so it may then only be destroyed or assigned to,
// not matched.
GlobPattern::GlobPattern(GlobPattern&&) noexcept = default;
GlobPattern& GlobPattern::operator=(GlobPattern&&) noexcept = default;

bool GlobPattern::matches(std::string_view relative_path) const {
  if (compiled_->mode == Compiled::Mode::Exact) return relative_path == compiled_->exact;
  std::vector<std::u32string> names;
  for (auto part : split_slash(relative_path)) names.push_back(text::to_code_points(part));
  std::vector<char> failed((compiled_->segments.size() + 1) * (names.size() + 1), 0);
  return compiled_->match(0, 0, names, failed);
}

}  // namespace zelk::tools
