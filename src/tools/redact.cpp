// Tool output can run to megabytes while secrets in it are rare, so redact_secrets finds the
// lines that hold something a pass could act on and runs the passes on those lines alone,
// and only the passes whose word the lines contain. Neither shortcut changes the result:
// - No pass creates a match for itself or a later pass: replacements are made of "*",
//   "REDACTED", "Bearer" in place of "bearer", "sk-" and a copied quote, and never bring a key
//   word next to a separator or lengthen an "sk-" run. So a pass with nothing to act on in
//   the input has nothing to do at its turn either.
// - A line break ends every bearer token, "sk-" run and unquoted value, so passes never act
//   across it; only a key word's value search (white space, or a quoted value) can run on, and
//   the passes report when it meets the end of the piece, which then grows until it does not.
#include "tools/redact.h"

#include <algorithm>

#include "text/ascii.h"
#include "text/utf8.h"
#include "tools/redact_passes.h"

namespace zelk::tools {
namespace {

using detail::PassSelection;

// A quoted key word with its separator, or an "sk-" key just long enough to be masked: the
// longest of them is what a cut must leave visible past itself.
static_assert(kRedactLookahead == [] {
  std::size_t longest = 12;
  for (auto word : detail::kRedactKeyWords) longest = std::max(longest, word.size() + 3);
  return longest;
}());

bool starts_with_nocase(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (text::ascii_lower(s[at + i]) != word[i]) {
      return false;
    }
  }
  return true;
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool is_separator(std::string_view s, std::size_t at) {
  return at < s.size() && (s[at] == ':' || s[at] == '=');
}

// `word` at `i`, then ":" or "=", straight or after a quote: what a key-word pass acts on.
bool key_word_form_at(std::string_view s, std::size_t i, std::string_view word) {
  if (!starts_with_nocase(s, i, word)) return false;
  const std::size_t after = i + word.size();
  if (is_separator(s, after)) return true;
  return after < s.size() && (s[after] == '"' || s[after] == '\'') && is_separator(s, after + 1);
}

// "sk-" and a run long enough to be masked.
bool sk_key_at(std::string_view s, std::size_t i) {
  if (s.substr(i, 3) != "sk-") return false;
  std::size_t end = i + 3;
  while (end < s.size() && end - i < 12 && is_key_char(s[end])) ++end;
  return end - i >= 12;
}

// Where some pass would act. "access_token" and "client_secret" hold the forms of "token"
// and "secret".
bool trigger_at(std::string_view s, std::size_t i) {
  switch (text::ascii_lower(s[i])) {
    case 'a':
      return key_word_form_at(s, i, "api_key") || key_word_form_at(s, i, "apikey") ||
             key_word_form_at(s, i, "authorization");
    case 'b':
      return starts_with_nocase(s, i, "bearer ");
    case 'p':
      return key_word_form_at(s, i, "password");
    case 's':
      return sk_key_at(s, i) || key_word_form_at(s, i, "secret");
    case 't':
      return key_word_form_at(s, i, "token");
    default:
      return false;
  }
}

std::size_t next_trigger(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (trigger_at(s, i)) return i;
  }
  return std::string_view::npos;
}

// One scan of the piece for what each pass would act on.
PassSelection passes_for(std::string_view piece) {
  PassSelection sel;
  sel.bearer = false;
  sel.sk_keys = false;
  sel.key_words.fill(false);
  const auto& words = detail::kRedactKeyWords;
  auto mark = [&](std::size_t i, std::size_t k) {
    if (!sel.key_words[k] && key_word_form_at(piece, i, words[k])) sel.key_words[k] = true;
  };
  for (std::size_t i = 0; i < piece.size(); ++i) {
    switch (text::ascii_lower(piece[i])) {
      case 'a':
        mark(i, 0);
        mark(i, 1);
        mark(i, 2);
        mark(i, 6);
        break;
      case 'b':
        sel.bearer = sel.bearer || starts_with_nocase(piece, i, "bearer ");
        break;
      case 'c':
        mark(i, 7);
        break;
      case 'p':
        mark(i, 3);
        break;
      case 's':
        sel.sk_keys = sel.sk_keys || sk_key_at(piece, i);
        mark(i, 4);
        break;
      case 't':
        mark(i, 5);
        break;
      default:
        break;
    }
  }
  return sel;
}

// The index just past the line break that ends the line holding `at`, or the text's end.
std::size_t line_end(std::string_view s, std::size_t at) {
  if (at >= s.size()) return s.size();
  const std::size_t nl = s.find('\n', at);
  return nl == std::string_view::npos ? s.size() : nl + 1;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (copied < text.size()) {
    const std::size_t trigger = next_trigger(text, copied);
    if (trigger == std::string_view::npos) break;
    // The piece starts at the start of the trigger's line: what precedes it on the line holds
    // no trigger and the line before ended cleanly.
    const std::size_t line_break = text.rfind('\n', trigger);
    const std::size_t start =
        line_break == std::string_view::npos ? copied : std::max(copied, line_break + 1);
    out.append(text, copied, start - copied);
    std::size_t end = line_end(text, trigger);
    while (true) {
      const std::string_view piece = text.substr(start, end - start);
      bool ran_off_end = false;
      std::string redacted = detail::run_redaction_passes(piece, passes_for(piece), &ran_off_end);
      if (!ran_off_end || end == text.size()) {
        out += redacted;
        break;
      }
      // A value runs past the piece: take at least as much again, to whole lines.
      end = line_end(text, end + (end - start));
    }
    copied = end;
  }
  out.append(text, copied);
  return out;
}

std::size_t redaction_safe_head(std::string_view head) {
  // Only the key-character run the head ends in can hold a key the cut shortened.
  std::size_t run = head.size();
  while (run > 0 && is_key_char(head[run - 1])) --run;
  const std::size_t key = head.find("sk-", run);
  if (key == std::string_view::npos || sk_key_at(head, key)) return head.size();
  return key;
}

void RedactionMeter::advance(std::string_view input, bool ended) {
  const std::size_t n = input.size();
  if (n > scanned_) {
    const std::size_t nl = input.substr(scanned_).rfind('\n');
    if (nl != std::string_view::npos) lines_end_ = scanned_ + nl + 1;
    scanned_ = n;
  }
  // Passes act on whole lines only (see above): a piece ends at a line break read.
  const std::size_t complete = ended ? n : lines_end_;
  if (!ended && complete < wait_for_) return;
  wait_for_ = 0;
  // Whether a trigger starts at a place is known once the longest form is read past it, and a
  // pass may start acting up to a quoted "access_token" before the trigger it holds: text
  // that far before the first unknown place masks as itself whatever follows.
  const std::size_t known = ended ? n : (n >= kRedactLookahead ? n - kRedactLookahead + 1 : 0);
  const std::size_t plain_end =
      ended ? n : (known > kRedactLookahead ? known - kRedactLookahead : 0);
  while (settled_ < n) {
    std::size_t trigger = std::string_view::npos;
    for (std::size_t i = settled_; i < known; ++i) {
      if (trigger_at(input, i)) {
        trigger = i;
        break;
      }
    }
    if (trigger == std::string_view::npos) {
      if (plain_end > settled_) {
        masked_ += plain_end - settled_;
        settled_ = plain_end;
      }
      return;
    }
    const std::size_t line_break = input.substr(settled_, trigger - settled_).rfind('\n');
    const std::size_t start =
        line_break == std::string_view::npos ? settled_ : settled_ + line_break + 1;
    masked_ += start - settled_;
    settled_ = start;
    if (trigger >= complete) {
      wait_for_ = trigger + 1;  // the trigger's line is not read whole yet
      return;
    }
    std::size_t end = line_end(input, trigger);
    while (true) {
      const std::string_view piece = input.substr(start, end - start);
      bool ran_off_end = false;
      const std::size_t size =
          detail::run_redaction_passes(piece, passes_for(piece), &ran_off_end).size();
      if (!ran_off_end || (ended && end == n)) {
        masked_ += size;
        settled_ = end;
        break;
      }
      if (end >= complete) {
        wait_for_ = start + 2 * (end - start);
        return;
      }
      end = std::min(line_end(input, end + (end - start)), complete);
    }
  }
}

std::string redact_and_clip(std::string_view text, std::size_t max_chars) {
  std::string redacted = redact_secrets(text);
  const std::string_view kept = text::take_chars(redacted, max_chars);
  if (kept.size() == redacted.size()) return redacted;
  std::string out(kept);
  out += "\xE2\x80\xA6";
  return out;
}

}  // namespace zelk::tools
