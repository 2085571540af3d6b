#pragma once
// Key names and whether each names a secret: one table for both users of the secret
// vocabulary, the masking of what a model reads and the settings sent to the cloud.
#include <string_view>

namespace zelk::testing {

struct SecretKeyCase {
  std::string_view key;
  bool secret;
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
    {"credentials", false},
    // Alone, pass and pwd are test results and the working folder.
    {"PASS", false},
    {"pass", false},
    {"PWD", false},
    {"OLDPWD", false},
    {"2", false},
};

}  // namespace zelk::testing
