#pragma once
// The one vocabulary of secrets: which key names hold one, and the shapes of credentials that
// stand without a key. The masking of what a model reads and the settings sent to the cloud
// both go by it, so the two never disagree.
#include <array>
#include <cstddef>
#include <string_view>

namespace zelk::text {

// Where a key stands, which decides what its name may mean. Alone, "pass" and "pwd" name test
// results ("--- PASS:") and the working folder ("PWD=/home/x") in free text, but a password
// in a settings object, a connection string or a URL's query.
enum class KeyPlace {
  text,        // free text: "PASSWORD=x", "token: x", a header line
  member,      // a member of an object: a settings member, a quoted key ("\"pass\": x")
  connection,  // a member of a connection string after ";" ("Server=h;Pwd=x")
  query,       // a URL's query parameter after "?" or "&" ("?key=x&sig=y")
};

// Key words that name a secret wherever they end a key, in any case and whatever stands
// before them: "mytoken", "ACCESS_TOKEN", "x_apikey", "SECRET_KEY_BASE".
inline constexpr std::array<std::string_view, 9> kSecretKeyWords = {
    "api_key", "apikey",       "authorization", "password",       "secret",
    "token",   "access_token", "client_secret", "secret_key_base"};

// Whether `key` (a settings member's name, or the text before "=" or ":") names a secret
// where it stands: it ends in one of kSecretKeyWords, or its last word is a secret word;
// either with or without a number or a version after it ("password1", "api_key_2",
// "API_KEY_V2"). Words are split at "_", "-", any other mark, and where camel case starts one
// ("apiKey", "XApiKey"). Secret last words: password(s), passwd, passphrase, secret(s), token,
// authorization, cookie, apikey, credential(s), dsn; the pairs pass word and pass phrase
// ("PASS_PHRASE", "pass.word"), and api, access, secret, private, app, encryption, signing,
// master, account, client, session, auth or license before key ("APP_KEY", "AccountKey"),
// key data ("client-key-data"); and pass, pwd, pw, sk, pat or auth after another word
// ("DB_PASS", "MYSQL_PWD", "LDAP_BIND_PW", "STRIPE_SK", "REDIS_AUTH", "_auth"), unless that
// word makes a count of it ("tests_pass", "all_pass"). As a member, in a connection string or
// a query, "pass", "pwd" and "auth" alone and any key ending in "pwd" name a secret too; in a
// query also "key", "sig" and "signature".
bool is_secret_key(std::string_view key, KeyPlace place = KeyPlace::text);

// Whether `key` names a header whose whole value is a credential, schemes and parameters
// included: "Authorization: Digest username=..., response=...", "Cookie: a=1; b=2".
bool is_credential_header(std::string_view key);

// Whether `key` names an authorization header, whose value is a scheme and a credential
// ("Authorization: Basic dXNlcjpw").
bool is_authorization_key(std::string_view key);

// Whether a value is a flag or nothing rather than a secret, under any key: "true", "false",
// "yes", "no", "on", "off", "null", "none", "nil", "~" ("show_password: false").
bool is_flag_value(std::string_view value);

// A credential known by its shape alone: a provider's token prefix and what its body must be.
struct TokenPrefix {
  std::string_view prefix;
  std::size_t min_body;  // characters after the prefix
  bool upper_digits;     // body of upper-case letters and digits only ("AKIA...")
};

// Provider tokens: GitHub, GitLab, Slack, Stripe, AWS key ids, Google API keys, npm, PyPI,
// Hugging Face and "sk-" keys. Each stands at the start of a word.
inline constexpr std::array<TokenPrefix, 23> kTokenPrefixes = {{
    {"sk-", 9, false},       {"sk_live_", 10, false},  {"sk_test_", 10, false},
    {"rk_live_", 10, false}, {"rk_test_", 10, false},  {"ghp_", 20, false},
    {"gho_", 20, false},     {"ghs_", 20, false},      {"ghu_", 20, false},
    {"ghr_", 20, false},     {"github_pat_", 20, false}, {"glpat-", 20, false},
    {"xoxb-", 10, false},    {"xoxp-", 10, false},     {"xoxa-", 10, false},
    {"xoxr-", 10, false},    {"xoxs-", 10, false},     {"AKIA", 16, true},
    {"ASIA", 16, true},      {"AIza", 30, false},      {"npm_", 30, false},
    {"pypi-", 20, false},    {"hf_", 30, false},
}};

// Whether `c` may stand in a token's body: letters, digits, "_" and "-".
constexpr bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The prefix `text` starts with, whole, or null.
const TokenPrefix* token_prefix_at(std::string_view text);

// The length of the token `text` starts with (a prefix and a long enough body), or 0.
std::size_t token_length(std::string_view text);

}  // namespace zelk::text
