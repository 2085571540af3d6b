#pragma once
// Masks what looks like a credential in tool output before it reaches a model, the
// conversation or the audit log: bearer tokens, "sk-" keys and the value after one of eight
// key words. Pure functions of their input; any bytes are accepted.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::tools {

// The key words whose values are masked, in lower case and in pass order. The settings push
// drops a value under a key holding one of them.
inline constexpr std::array<std::string_view, 8> kRedactKeyWords = {
    "api_key", "apikey", "authorization", "password",
    "secret",  "token",  "access_token",  "client_secret"};

std::string redact_secrets(std::string_view text);

// How far past a cut masking must see to judge a secret that starts before it: the longest
// form a pass acts on, a quoted "authorization" or "client_secret" with its separator.
inline constexpr std::size_t kRedactLookahead = 16;

// The length of `head`, the start of a longer text, that is safe to mask and show: an "sk-"
// key the cut left shorter than masking looks for goes.
std::size_t redaction_safe_head(std::string_view head);

// Masking of an input that is read piece by piece: how much of what was read is settled (no
// text that may follow can change how it masks) and how long that part is once masked, so a
// reader can tell when the masked text passes a cap. Each call is handed all the input read
// so far, the same bytes as before and maybe more; it goes on where the last one stopped, and
// a value that runs on past what was read (an open quote) is looked at again only once the
// complete lines after it have doubled, so the whole input costs time in proportion to it.
class RedactionMeter {
 public:
  // `ended`: nothing follows `input`, so all of it settles.
  void advance(std::string_view input, bool ended);
  std::size_t settled() const { return settled_; }
  std::size_t masked_size() const { return masked_; }

 private:
  std::size_t settled_ = 0;
  std::size_t masked_ = 0;
  std::size_t lines_end_ = 0;  // just past the last line break read
  std::size_t scanned_ = 0;    // how far line breaks were looked for
  std::size_t wait_for_ = 0;   // complete lines must reach this far before the next look
};

// redact_secrets, then cut to `max_chars` characters with "…" appended when it was longer.
// An ill-formed UTF-8 sequence counts as one character and is never split.
std::string redact_and_clip(std::string_view text, std::size_t max_chars);

}  // namespace zelk::tools
