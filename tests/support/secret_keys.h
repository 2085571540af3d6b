#pragma once
// Key names and whether each names a secret, in free text ("key=value", "key: value") and as
// an object's member (a settings member, a quoted key): one table for both users of the
// secret vocabulary, the masking of what a model reads and the settings sent to the cloud.
#include <string_view>

namespace zelk::testing {

struct SecretKeyCase {
  std::string_view key;
  bool secret;            // in free text
  bool member = secret;   // as an object's member
};

inline constexpr SecretKeyCase kSecretKeyCases[] = {
    // The eight key words, ending a key whatever stands before them.
    {"api_key", true},
    {"apikey", true},
    {"Authorization", true},
    {"PASSWORD", true},
    {"secret", true},
    {"token", true},
    {"access_token", true},
    {"client_secret", true},
    {"apiKey", true},
    {"password", true},
    {"mytoken", true},
    {"authtoken", true},
    // A secret last word, snake, kebab or camel, with or without a number after it.
    {"password1", true},
    {"token2", true},
    {"apiKey2", true},
    {"secret1", true},
    {"api_key_2", true},
    {"PASSWORD_2", true},
    {"DB_PASSWD", true},
    {"MYSQL_PWD", true},
    {"AWS_SECRET_ACCESS_KEY", true},
    {"AWS_SECRET_KEY", true},
    {"x-api-key", true},
    {"X-Api-Key", true},
    {"XApiKey", true},
    {"OPENAI_API_KEY", true},
    {"clientSecret", true},
    {"accessToken", true},
    {"privateKey", true},
    {"passphrase", true},
    {"session_cookie", true},
    {"Proxy-Authorization", true},
    {"spring.datasource.password", true},
    {"db_pass", true},
    {"DBPass", true},
    {"userPwd", true},
    {"user-pwd", true},
    {"secrets", true},
    {"API_KEY_V2", true},
    {"apiKeyV2", true},
    {"SECRET_KEY_BASE", true},
    {"APP_KEY", true},
    {"ENCRYPTION_KEY", true},
    {"SIGNING_KEY", true},
    {"AccountKey", true},
    {"client-key-data", true},
    {"STRIPE_SK", true},
    {"LDAP_BIND_PW", true},
    {"REDIS_AUTH", true},
    {"_auth", true},
    {"_authToken", true},
    {"SENTRY_DSN", true},
    {"PASS_PHRASE", true},
    {"passPhrase", true},
    {"pass-word", true},
    {"pass.word", true},
    {"X-Amz-Credential", true},
    {"GITHUB_PAT", true},
    {"credentials", true},
    // Not secret: the words only inside another word, or not last.
    {"max_tokens", false},
    {"maxTokens", false},
    {"tokenizer", false},
    {"secretary", false},
    {"passwordHint", false},
    {"passwdFile", false},
    {"pwdHint", false},
    {"pass_hint", false},
    {"passThrough", false},
    {"bypass", false},
    {"compass", false},
    {"passive", false},
    {"passenger", false},
    {"trespass", false},
    {"primary_key", false},
    {"keybinding", false},
    {"key", false},
    {"tests_pass", false},
    {"all_pass", false},
    {"token_type", false},
    {"password_reset_url", false},
    {"auth_method", false},
    {"public_key", false},
    {"auth", false, true},
    // Alone, pass and pwd are test results and the working folder in free text, and a
    // password as a member; so is a member that ends in pwd.
    {"PASS", false, true},
    {"pass", false, true},
    {"PWD", false, true},
    {"OLDPWD", false, true},
    {"2", false},
};

}  // namespace zelk::testing
