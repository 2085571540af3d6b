#include "tools/redact.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tools/redact_passes.h"

namespace zelk::tools {
namespace {

TEST(RedactSecrets, MasksCredentialsByteForByte) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      // Bearer tokens, always written back with a capital B.
      {"Authorization: Bearer abc.def-123", "Authorization: ***REDACTED*** ***REDACTED***"},
      {R"({"Authorization": "Bearer abc123"})", R"({"Authorization": "***REDACTED***"})"},
      {"curl -H x BEARER tok9\tnext", "curl -H x Bearer ***REDACTED***\tnext"},
      {"bearer\ntok", "bearer\ntok"},
      {"bearer \"quoted\"", "Bearer ***REDACTED***\"quoted\""},
      {"x bearer ", "x Bearer ***REDACTED***"},
      // "sk-" keys: 12 characters or more, lower case only.
      {"key sk-abcdefgh end", "key sk-abcdefgh end"},
      {"key sk-abcdefghi end", "key sk-***REDACTED*** end"},
      {"sk-proj_AB-12cd34\"", "sk-***REDACTED***\""},
      {"SK-ABCDEFGHIJKL", "SK-ABCDEFGHIJKL"},
      {"npm run task-runner-module", "npm run task-***REDACTED***"},
      {"sk-", "sk-"},
      // Key words with ":" and "=", bare, in double and in single quotes.
      {"PASSWORD=hunter2 and more", "PASSWORD=***REDACTED*** and more"},
      {"PASSWORD =hunter2", "PASSWORD =hunter2"},
      {"{\n  \"api_key\": \"abc def\"\n}", "{\n  \"api_key\": \"***REDACTED***\"\n}"},
      {"{'password': 'x y'}", "{'password': '***REDACTED***'}"},
      {"{token:abc,other:1}", "{token:***REDACTED***,other:1}"},
      {"max_tokens: 5", "max_tokens: 5"},
      {"refresh_token: abc", "refresh_token: ***REDACTED***"},
      {"access_token=abc&x=1 y", "access_token=***REDACTED*** y"},
      {"ApiKey=1 apikey:2 CLIENT_SECRET=3",
       "ApiKey=***REDACTED*** apikey:***REDACTED*** "
       "CLIENT_SECRET=***REDACTED***"},
      {"secret=\"unterminated value\nnext line", "secret=\"***REDACTED***"},
      {"password:", "password:***REDACTED***"},
      // Later key words act on what earlier ones left.
      {"token: password: x", "token: ***REDACTED*** ***REDACTED***"},
      // A value may sit on a later line; a quoted one may span lines.
      {"password:\n\n  hunter2\nnext", "password:\n\n  ***REDACTED***\nnext"},
      {"a\ntoken: \"x\ny\"\nz", "a\ntoken: \"***REDACTED***\"\nz"},
      // Nothing else changes: case, other bytes, invalid UTF-8.
      {"no secrets \xFF\xFE here \xE2\x80\xA6", "no secrets \xFF\xFE here \xE2\x80\xA6"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_secrets(c.input), c.expected) << c.input;
}

TEST(RedactAndClip, CutsByCharactersAndMarksTheCut) {
  struct Case {
    std::string input;
    std::size_t max_chars;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(300, 'a'), 240, std::string(240, 'a') + "\xE2\x80\xA6"},
      {std::string(240, 'a'), 240, std::string(240, 'a')},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
      {"password=abc", 12, "password=***\xE2\x80\xA6"},
      {"\xFF\xFE", 1, "\xFF\xE2\x80\xA6"},
      {"abc", 0, "\xE2\x80\xA6"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact_and_clip(c.input, c.max_chars), c.expected) << c.input;
  }
}

// The line-wise path must give what every pass over the whole text gives.
std::string random_text(std::mt19937& rng, std::size_t pieces) {
  static const std::string_view kPieces[] = {"bearer ",
                                             "Bearer ",
                                             "BEARER ",
                                             "sk-",
                                             "abcdefghij",
                                             "api_key",
                                             "apikey",
                                             "Authorization",
                                             "password",
                                             "secret",
                                             "token",
                                             "access_token",
                                             "client_secret",
                                             ":",
                                             "=",
                                             "\"",
                                             "'",
                                             " ",
                                             "\n",
                                             "\n",
                                             "\t",
                                             ",",
                                             "}",
                                             "{",
                                             "x",
                                             "\xC3\xA9",
                                             "\xFF",
                                             "_",
                                             "-",
                                             "12345",
                                             "\r\n"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::string out;
  for (std::size_t i = 0; i < pieces; ++i) out += kPieces[pick(rng)];
  return out;
}

TEST(RedactionSafeHead, DropsOnlyAKeyTheCutLeftTooShortToBeMasked) {
  struct Case {
    std::string head;
    std::size_t kept;
  };
  const Case cases[] = {
      {"plain text", 10},
      {"key sk-12345678", 4},    // eleven characters: masking would let it through
      {"key sk-123456789", 16},  // twelve: masked like a whole key
      {"key:xsk-1", 5},          // the key starts inside a word, as masking finds it
      {"sk-1 sk-2", 5},          // an earlier short key ended before the cut
      {"key sk", 6},
      {"sk-", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redaction_safe_head(c.head), c.kept) << c.head;
  }
}

TEST(RedactSecrets, EqualsEveryPassOverTheWholeTextOnARandomCorpus) {
  std::mt19937 rng(20);
  std::uniform_int_distribution<std::size_t> length(0, 60);
  for (int i = 0; i < 4000; ++i) {
    const std::string text = random_text(rng, length(rng));
    ASSERT_EQ(redact_secrets(text), detail::run_redaction_passes(text, {})) << text;
  }
  for (int i = 0; i < 10; ++i) {
    const std::string text = random_text(rng, 2000);
    ASSERT_EQ(redact_secrets(text), detail::run_redaction_passes(text, {})) << text;
  }
}

// However the text arrives, what the meter calls settled masks as it does in the whole text,
// and its masked length is counted right.
TEST(RedactionMeter, SettlesOnlyWhatMasksAsInTheWholeText) {
  std::mt19937 rng(47);
  const auto check = [&](const std::string& text, std::size_t longest_piece) {
    const std::string whole = redact_secrets(text);
    std::uniform_int_distribution<std::size_t> piece(1, longest_piece);
    RedactionMeter meter;
    std::size_t have = 0;
    while (have < text.size()) {
      have = std::min(text.size(), have + piece(rng));
      meter.advance(std::string_view(text).substr(0, have), false);
      ASSERT_LE(meter.settled(), have) << text;
      const std::string part = redact_secrets(text.substr(0, meter.settled()));
      ASSERT_EQ(part.size(), meter.masked_size()) << text << "\nsettled " << meter.settled();
      ASSERT_TRUE(whole.starts_with(part)) << text << "\nsettled " << meter.settled();
    }
    meter.advance(text, true);
    ASSERT_EQ(meter.settled(), text.size());
    ASSERT_EQ(meter.masked_size(), whole.size()) << text;
  };
  std::uniform_int_distribution<std::size_t> length(0, 80);
  for (int i = 0; i < 2000; ++i) check(random_text(rng, length(rng)), 8);
  for (int i = 0; i < 10; ++i) check(random_text(rng, 600), 100);
  // Key words whose pass starts before the word a trigger is found at, split at every byte.
  const std::string forms =
      "a \"access_token\": \"v w\"\nb 'client_secret'='x'\n" + std::string(40, 'y') + "\n";
  for (std::size_t cut = 1; cut < forms.size(); ++cut) {
    RedactionMeter meter;
    meter.advance(std::string_view(forms).substr(0, cut), false);
    const std::string part = redact_secrets(forms.substr(0, meter.settled()));
    ASSERT_TRUE(redact_secrets(forms).starts_with(part)) << cut;
    ASSERT_EQ(part.size(), meter.masked_size()) << cut;
  }
}

}  // namespace
}  // namespace zelk::tools
