#include "tools/redact.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/secret_corpus.h"
#include "support/secret_keys.h"
#include "text/utf8.h"

namespace zelk::tools {
namespace {

TEST(RedactSecrets, MasksCredentialsByteForByte) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      // Bearer tokens, always written back with a capital B.
      {"Authorization: Bearer abc.def-123", "Authorization: ***REDACTED***"},
      {R"({"Authorization": "Bearer abc123"})", R"({"Authorization": "***REDACTED***"})"},
      {"curl -H x BEARER tok9\tnext", "curl -H x Bearer ***REDACTED***\tnext"},
      {"bearer\ntok", "bearer\ntok"},
      {"x bearer Tok", "x Bearer ***REDACTED***"},
      // Prose holds the word with a plain word after it.
      {"the bearer of bad news", "the bearer of bad news"},
      {"x bearer ", "x bearer "},
      // "sk-" keys: 12 characters or more, lower case only.
      {"key sk-abcdefgh end", "key sk-abcdefgh end"},
      {"key sk-abcdefghi end", "key sk-***REDACTED*** end"},
      {"sk-proj_AB-12cd34\"", "sk-***REDACTED***\""},
      {"SK-ABCDEFGHIJKL", "SK-ABCDEFGHIJKL"},
      {"npm run task-runner-module", "npm run task-runner-module"},
      {"sk-", "sk-"},
      // Key words with ":" and "=", bare, in double and in single quotes.
      {"PASSWORD=hunter2 and more", "PASSWORD=***REDACTED*** and more"},
      {"PASSWORD =hunter2", "PASSWORD =***REDACTED***"},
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
      {"password:", "password:"},
      // Later key words act on what earlier ones left.
      {"token: password: x", "token: ***REDACTED*** ***REDACTED***"},
      // A value may sit on a later line; a quoted one may span lines.
      {"password:\n\n  hunter2\nnext", "password:\n\n  ***REDACTED***\nnext"},
      {"a\ntoken: \"x\ny\"\nz", "a\ntoken: \"***REDACTED***\"\nz"},
      // Blanks around the separator, and a quoted key.
      {"password = \"x\"", "password = \"***REDACTED***\""},
      {"\"password\" : \"x\", \"user\": \"me\"",
       "\"password\" : \"***REDACTED***\", \"user\": \"me\""},
      {"DB_PASSWD=a MYSQL_PWD=b PASSWORD_2=c AWS_SECRET_ACCESS_KEY=d",
       "DB_PASSWD=***REDACTED*** MYSQL_PWD=***REDACTED*** PASSWORD_2=***REDACTED*** "
       "AWS_SECRET_ACCESS_KEY=***REDACTED***"},
      // Headers: the value of a key header, and both words of any authorization scheme.
      {"x-api-key: abc123\r\nAccept: */*", "x-api-key: ***REDACTED***\r\nAccept: */*"},
      {"Authorization: Basic dXNlcjpw\nnext", "Authorization: ***REDACTED***\nnext"},
      {"Cookie: sid=abc", "Cookie: ***REDACTED***"},
      // The password of a URL; the user and host stay, and a URL without one is left alone.
      {"postgres://admin:pw@db/app", "postgres://admin:***REDACTED***@db/app"},
      {"url=https://u:p@ss@h.test/x", "url=https://u:***REDACTED***@h.test/x"},
      {"ssh://git@git.test/r.git https://h.test:8443/a?q=a:b@c",
       "ssh://git@git.test/r.git https://h.test:8443/a?q=a:b@c"},
      {"https://user:@h.test", "https://user:@h.test"},
      // A value that ends in the word bearer takes the token after it along.
      {"token: xbearer tok z", "token: ***REDACTED*** ***REDACTED*** z"},
      // Alone, pass and pwd are no key: test results and the working folder stay.
      {"--- PASS: TestParse (0.00s)\nPWD=/home/me", "--- PASS: TestParse (0.00s)\nPWD=/home/me"},
      // The whole value of a credential header, parameters and cookies included.
      {"Authorization: Digest username=\"u\", response=\"6629fae4\"\nnext",
       "Authorization: ***REDACTED***\nnext"},
      {"Cookie: a=1; b=2\r\nAccept: */*", "Cookie: ***REDACTED***\r\nAccept: */*"},
      {"curl -H \"Authorization: Basic dXNl\" -d x", "curl -H \"Authorization: ***REDACTED***\" -d x"},
      // Arrows and assignments between a key and its value.
      {"'password' => 'v',", "'password' => '***REDACTED***',"},
      {"password := \"v\"", "password := \"***REDACTED***\""},
      {"std::map<Token::Kind, int>", "std::map<Token::Kind, int>"},
      // Escaped quotes: a key and a value in JSON inside JSON, and a quote inside a value.
      {R"("{\"api_key\": \"v\"}")", R"("{\"api_key\": \"***REDACTED***\"}")"},
      {R"({"token": "a\"b", "x": 1})", R"({"token": "***REDACTED***", "x": 1})"},
      // YAML: block and folded scalars, a tag, a value on a deeper line; a prompt's next
      // line and a shallower line are no value.
      {"password: |\n  line one\n  line two\n\nnext: 1",
       "password: |\n  ***REDACTED***\n\nnext: 1"},
      {"  secret: >-\n    folded\n  other: x", "  secret: >-\n    ***REDACTED***\n  other: x"},
      {"api_key: !vault |\n  v\n", "api_key: !vault |\n  ***REDACTED***\n"},
      {"Enter password:\nWelcome", "Enter password:\nWelcome"},
      {"a:\n  password:\n  host: db", "a:\n  password:\n  host: db"},
      // Flags, empty values and structures are no secret; the keys inside a structure are
      // looked at.
      {"show_password: false, is_secret: true", "show_password: false, is_secret: true"},
      {"password: , x", "password: , x"},
      {"secrets: {\"token\": \"t\"}", "secrets: {\"token\": \"***REDACTED***\"}"},
      // Where the key stands decides what pass and pwd name.
      {"{\"pass\": \"p\"} Server=h;Pwd=w; ?user=u&pass=q&x=1 PWD=/h",
       "{\"pass\": \"***REDACTED***\"} Server=h;Pwd=***REDACTED*** "
       "?user=u&pass=***REDACTED***&x=1 PWD=/h"},
      // A private key's body goes, its BEGIN and END lines stay; a cut one takes the rest.
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIE\nabcd\n-----END RSA PRIVATE KEY-----\nnext",
       "-----BEGIN RSA PRIVATE KEY-----\n***REDACTED***\n-----END RSA PRIVATE KEY-----\nnext"},
      {"x -----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl", "x -----BEGIN OPENSSH PRIVATE KEY-----\n***REDACTED***"},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
       "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"},
      // Tokens by their shape: at the start of a word, with a body long enough.
      {"ghp_0123456789abcdefghij0123 xghp_0123456789abcdefghij0123 ghp_short",
       "ghp_***REDACTED*** xghp_0123456789abcdefghij0123 ghp_short"},
      {"AKIAIOSFODNN7EXAMPLE AKIAIOSFODNN7EXAMPLEX", "AKIA***REDACTED*** AKIAIOSFODNN7EXAMPLEX"},
      {"t=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjF9.c2ln end, eyJhbGciOiJIUzI1NiJ9",
       "t=***REDACTED*** end, eyJhbGciOiJIUzI1NiJ9"},
      {"https://ghp_0123456789abcdefghij0123@h.test https://git@h.test",
       "https://***REDACTED***@h.test https://git@h.test"},
      // Commands that take a password: the password goes, the rest of the line stays.
      {"curl -u me:pw -X GET", "curl -u me:***REDACTED*** -X GET"},
      {"mysql -uroot -ppw db; docker run -u 1:1 -p 80:80 i",
       "mysql -uroot -p***REDACTED*** db; docker run -u 1:1 -p 80:80 i"},
      {"machine h login me password pw\n", "machine h login me password ***REDACTED***\n"},
      {"define('API_KEY', \"k\");", "define('API_KEY', \"***REDACTED***\");"},
      {"<password>pw</password><passwordHint>h</passwordHint>",
       "<password>***REDACTED***</password><passwordHint>h</passwordHint>"},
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

// Every key of the shared table, as a value's key in the forms tool output writes it, and as
// a member of an object.
TEST(RedactSecrets, MasksTheValueOfEveryKeyThatNamesASecret) {
  for (const auto& c : zelk::testing::kSecretKeyCases) {
    const std::string key(c.key);
    for (const std::string& form : {key + "=plant", key + ": plant", key + " = 'plant'"}) {
      const std::string masked = redact_secrets(form + "\n");
      EXPECT_EQ(masked.find("plant") == std::string::npos, c.secret) << form << " -> " << masked;
    }
    const std::string member = "{\"" + key + "\": \"plant\"}\n";
    const std::string masked = redact_secrets(member);
    EXPECT_EQ(masked.find("plant") == std::string::npos, c.member) << member << " -> " << masked;
  }
}

// Secrets as real files and commands hold them: each is masked (or, a known miss, shown as
// it stands), every private key keeps its BEGIN and END lines and loses its body, and no
// look-alike changes. Each form also stands inside a text, as one line among others.
TEST(RedactSecrets, MasksTheCorpusAndLeavesItsLookAlikes) {
  for (const auto& form : zelk::testing::kSecretForms) {
    const std::string alone = redact_secrets(form.text);
    EXPECT_EQ(alone.find(form.secret) == std::string::npos, form.masked) << alone;
    const std::string among = redact_secrets("before: 1\n" + std::string(form.text) + "after: 2\n");
    EXPECT_EQ(among.find(form.secret) == std::string::npos, form.masked) << among;
    EXPECT_TRUE(among.starts_with("before: 1\n") && among.ends_with("after: 2\n")) << among;
  }
  for (const auto& key : zelk::testing::kPrivateKeys) {
    const std::string masked = redact_secrets(key.text);
    EXPECT_EQ(masked.find(key.body), std::string::npos) << masked;
    EXPECT_NE(masked.find(key.begin), std::string::npos) << masked;
    EXPECT_NE(masked.find(key.end), std::string::npos) << masked;
  }
  for (const std::string_view text : zelk::testing::kLookAlikes) {
    EXPECT_EQ(redact_secrets(text), text);
  }
}

// The clip masks only a head of a long text, and gives what masking it all would: long
// secrets shrink the head's masked text, so it reads on.
TEST(RedactAndClip, GivesWhatMaskingTheWholeTextGives) {
  std::mt19937 rng(11);
  const std::string pieces[] = {"token=" + std::string(700, 't'),
                                "x",
                                "\xC3\xA9",
                                " ",
                                "password: \"" + std::string(2000, 'p') + "\"",
                                "\xFF",
                                "sk-",
                                "abcdefghijklmno",
                                "\n"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int i = 0; i < 300; ++i) {
    std::string text;
    const std::size_t count = 1 + rng() % 200;
    for (std::size_t k = 0; k < count; ++k) text += pieces[pick(rng)];
    const std::size_t max_chars = rng() % 300;
    std::string whole = redact_secrets(text);
    const std::string_view kept = text::take_chars(whole, max_chars);
    const std::string expected =
        kept.size() == whole.size() ? whole : std::string(kept) + "\xE2\x80\xA6";
    ASSERT_EQ(redact_and_clip(text, max_chars), expected) << max_chars << " " << text;
  }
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
      {"key:xsk-1", 9},          // inside a word it is no key
      {"key ghp_0123", 4},       // a provider's token whose body is short yet
      {"t=eyJhbGciOiJIUzI1NiJ9", 2},  // a web token's header without its dot
      {"t=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjF9", 35},
      {"sk-1 sk-2", 5},          // an earlier short key ended before the cut
      {"key sk", 6},
      {"sk-", 0},
      {"see https://admin:hunt", 9},  // the cut may have taken the "@" after the password
      {"see https://h.test/a b", 22},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redaction_safe_head(c.head), c.kept) << c.head;
  }
}

// The head of a text masks as the whole text does up to kRedactLookahead before the end of
// its masked form, wherever the head ends: what a reader that stops early keeps is right.
std::string random_text(std::mt19937& rng, std::size_t pieces) {
  static const std::string_view kPieces[] = {
      "bearer ",  "Bearer ", "sk-",    "abcdefghij", "api_key", "Authorization",
      "password", "_PWD",    "secret", "token",      "://",     "u:p@",
      "@",        ":",       "=",      " = ",        "\"",      "'",
      " ",        "\n",      "\t",     ",",          "}",       "x",
      "\xC3\xA9", "\xFF",    "-",      "12345"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::string out;
  for (std::size_t i = 0; i < pieces; ++i) out += kPieces[pick(rng)];
  return out;
}

TEST(RedactSecrets, AHeadMasksAsTheWholeTextUpToTheLookahead) {
  std::mt19937 rng(47);
  std::uniform_int_distribution<std::size_t> length(100, 400);
  for (int i = 0; i < 300; ++i) {
    const std::string text = random_text(rng, length(rng));
    const std::string whole = redact_secrets(text);
    std::uniform_int_distribution<std::size_t> at(0, text.size());
    for (int k = 0; k < 40; ++k) {
      const std::size_t cut = at(rng);
      const std::string head = redact_secrets(text.substr(0, cut));
      if (head.size() <= kRedactLookahead) continue;
      const std::size_t settled = head.size() - kRedactLookahead;
      ASSERT_EQ(head.substr(0, settled), whole.substr(0, settled)) << text << "\ncut " << cut;
    }
  }
  // The longest form it covers: a URL whose user part is as long as is looked for.
  const std::string user(kUrlUserPartScan - 10, 'u');
  const std::string url = std::string(600, '.') + "https://" + user + ":pw@h.test/\n";
  for (std::size_t cut = 600; cut <= url.size(); ++cut) {
    const std::string head = redact_secrets(url.substr(0, cut));
    if (head.size() <= kRedactLookahead) continue;
    const std::size_t settled = head.size() - kRedactLookahead;
    ASSERT_EQ(head.substr(0, settled), redact_secrets(url).substr(0, settled)) << cut;
  }
}

}  // namespace
}  // namespace zelk::tools
