#pragma once
// Tool calls written as call expressions in reply text, such as zelk_read_file('a.txt'):
// the name, the parenthesis that opens the arguments and the one that closes them.
// Quoted stretches (single or double quotes, backslash escapes inside) hide parentheses.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelk::prompt {

// The end of the run of ASCII letters, digits and "_" that starts at `at`.
std::size_t identifier_end(std::string_view text, std::size_t at);

// The "(" after a name when only white space stands between them.
std::optional<std::size_t> open_paren_after(std::string_view text, std::size_t name_end);

// The ")" that closes the "(" at `open`, scanning forward from it.
std::optional<std::size_t> scan_close_paren(std::string_view text, std::size_t open);

// scan_close_paren for many openings of one text. A reply full of unclosed parentheses
// would make each scan run to the end of the text; after the first such failure every
// answer comes from a table built in one backward pass.
class ParenMatcher {
 public:
  explicit ParenMatcher(std::string_view text) : text_(text) {}
  std::optional<std::size_t> close_of(std::size_t open);

 private:
  void build_table();

  std::string_view text_;
  // For each position, the position after the ")" that a scan starting there (outside
  // quotes, no open parenthesis) stops at; kNone when the text ends first.
  std::vector<std::uint32_t> after_close_;
  bool built_ = false;
};

}  // namespace zelk::prompt
