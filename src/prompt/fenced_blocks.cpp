/*
 * Collects the closed fenced blocks of a text as views into it, so the results are valid only as
 * long as the text's characters are.
 */
#include "prompt/fenced_blocks.h"

#include "prompt/white_space.h"
#include "text/utf8.h"

namespace zelk::prompt {

std::vector<std::string_view> json_fence_candidates(std::string_view text) {
  constexpr std::string_view kFence = "```";
  std::vector<std::string_view> blocks;
  std::size_t at = 0;
  while ((at = text.find(kFence, at)) != std::string_view::npos) {
    at += kFence.size();
    const auto rest = text.substr(at);
    if (rest.starts_with("json") || rest.starts_with("JSON")) at += 4;
    at = skip_white_space(text, at);
    const auto close = text.find(kFence, at);
    if (close == std::string_view::npos) break;
    blocks.push_back(text::trim_whitespace(text.substr(at, close - at)));
    // Going on past the closing fence keeps it from being taken for the next opening one.
    at = close + kFence.size();
  }
  return blocks;
}

}  // namespace zelk::prompt
