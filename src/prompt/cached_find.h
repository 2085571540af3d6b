#pragma once
// A substring search that remembers its last answer. Scans over model replies search the
// same needle again and again from positions that only move forward; reusing the answer
// keeps them linear where fresh searches would rescan the rest of the text every time.
#include <cstddef>
#include <string_view>

namespace zelk::prompt {

class CachedFind {
 public:
  CachedFind(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  // text.find(needle, from).
  std::size_t operator()(std::size_t from) {
    // The first match at or after an earlier `from` is still the first one from a later
    // `from` that does not pass it; "none" stays none.
    if (!known_ || from < from_ || (found_ != std::string_view::npos && found_ < from)) {
      found_ = text_.find(needle_, from);
      from_ = from;
      known_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  bool known_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = std::string_view::npos;
};

}  // namespace zelk::prompt
