/*
 * Reduces a model reply to its prose by passing it through a chain of filters, each returning a
 * new text for the next. The first four cut out fenced blocks, call expressions, invoke blocks and
 * stock phrases; the last tidies the lines. The filters share no state, but their order matters.
 * An unclosed fence drops the rest of the text, whereas an unclosed call or invoke block is left
 * in place.
 */
#include "prompt/strip_tool_markup.h"

#include "prompt/cached_find.h"
#include "prompt/call_expressions.h"
#include "text/utf8.h"

namespace zelk::prompt {

namespace {

std::string without_fenced_blocks(std::string_view text) {
  constexpr std::string_view kFence = "```";
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const auto open = text.find(kFence, at);
    if (open == std::string_view::npos) {
      out += text.substr(at);
      return out;
    }
    out += text.substr(at, open - at);
    const auto close = text.find(kFence, open + kFence.size());
    if (close == std::string_view::npos) return out;  // an unclosed fence takes the rest
    at = close + kFence.size();
  }
}

std::string without_call_expressions(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t kept = 0;  // text before this is decided
  std::size_t from = 0;
  while ((from = text.find("zelk_", from)) != std::string_view::npos) {
    const std::size_t name_end = identifier_end(text, from);
    // A name with no parenthesis after it is prose: the search moves past it, but kept stays put,
    // so the name is copied with the text around it.
    const auto open = open_paren_after(text, name_end);
    if (!open) {
      from = name_end;
      continue;
    }
    // A scan that fails here reaches the end of the text and the pass ends, so plain
    // scans stay linear.
    const auto close = scan_close_paren(text, *open);
    // The unclosed call and what follows it are copied by the append after the loop.
    if (!close) break;
    out += text.substr(kept, from - kept);
    kept = from = *close + 1;
  }
  out += text.substr(kept);
  return out;
}

std::string without_dsml_invokes(std::string_view text) {
  constexpr std::string_view kOpen = "<\uFF5CDSML\uFF5Cinvoke";
  constexpr std::string_view kOpenAscii = "<|DSML|invoke";
  constexpr std::string_view kClose = "</\uFF5CDSML\uFF5Cinvoke>";
  constexpr std::string_view kCloseAscii = "</|DSML|invoke>";
  // The position at only grows, so each of these searches is asked for starts that never go back,
  // which lets it reuse remembered answers.
  CachedFind open_full(text, kOpen), open_ascii(text, kOpenAscii);
  CachedFind close_full(text, kClose), close_ascii(text, kCloseAscii);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    // The full-width form is looked for first: an ASCII block before it stays.
    auto open = open_full(at);
    if (open == std::string_view::npos) open = open_ascii(at);
    if (open == std::string_view::npos) break;
    auto close = close_full(open);
    // The size must follow the form that was found: a full-width bar takes three bytes in UTF-8,
    // making that closing tag 19 bytes against 15 for the ASCII one.
    std::size_t close_size = kClose.size();
    if (close == std::string_view::npos) {
      close = close_ascii(open);
      close_size = kCloseAscii.size();
    }
    if (close == std::string_view::npos) break;
    out += text.substr(at, open - at);
    at = close + close_size;
  }
  out += text.substr(at);
  return out;
}

std::string without_phrases(std::string text) {
  static constexpr std::string_view kPhrases[] = {
      "I need to run the command using the zelk_terminal_exec tool.",
      "I need to call the tool.",
      "Calling tool:",
  };
  for (const auto phrase : kPhrases) {
    // Avoids rebuilding the text for a phrase that does not occur.
    if (text.find(phrase) == std::string::npos) continue;
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(phrase, at)) != std::string::npos;) {
      out.append(text, at, hit - at);
      at = hit + phrase.size();
    }
    out.append(text, at);
    text = std::move(out);
  }
  return text;
}

std::string tidy_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool previous_blank = false;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(at, end - at);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    const auto kept = text::trim_whitespace_end(line);
    if (kept.empty()) {
      // Writes one newline for a whole run of blank lines; the next line with text adds its own.
      // So "a\n\n\nb" becomes "a\n\nb", and blank lines at the start add nothing.
      if (!out.empty() && !previous_blank) out += '\n';
      previous_blank = true;
    } else {
      if (!out.empty()) out += '\n';
      out += kept;
      previous_blank = false;
    }
    at = end + 1;
  }
  // Removes the newline that trailing blank lines leave behind.
  return std::string(text::trim_whitespace(out));
}

}  // namespace

std::string strip_pseudo_tool_markup(std::string_view reply) {
  // Fences go first, because a call left open inside one could otherwise end the call pass before
  // it reached later calls. Tidying goes last, since each removal before it can leave blank lines
  // or trailing spaces.
  auto text = without_fenced_blocks(reply);
  text = without_call_expressions(text);
  text = without_dsml_invokes(text);
  text = without_phrases(std::move(text));
  return tidy_lines(text);
}

}  // namespace zelk::prompt
