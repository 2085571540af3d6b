#pragma once
// The one vocabulary of secrets: which key names hold one. The masking of what a model reads
// and the settings sent to the cloud both go by it, so the two never disagree.
#include <array>
#include <string_view>

namespace zelk::text {

// Key words that name a secret wherever they end a key, in any case and whatever stands
// before them: "mytoken", "ACCESS_TOKEN", "x_apikey".
inline constexpr std::array<std::string_view, 8> kSecretKeyWords = {
    "api_key", "apikey", "authorization", "password",
    "secret",  "token",  "access_token",  "client_secret"};

// Whether `key` (a settings member's name, or the text before "=" or ":") names a secret: it
// ends in one of kSecretKeyWords, or its last word is a secret word; either with or without
// a number after it ("password1", "api_key_2", "PASSWORD_2"). Words are split at "_", "-",
// any other mark, and where camel case starts one ("apiKey", "XApiKey"). Secret last words:
// password(s), passwd, passphrase, secret(s), token, authorization, cookie, apikey; the pairs
// api key, access key, secret key and private key ("AWS_SECRET_ACCESS_KEY", "x-api-key");
// and pass or pwd after another word ("DB_PASS", "MYSQL_PWD"), since alone they name test
// results ("--- PASS:") and the working folder ("PWD=").
bool is_secret_key(std::string_view key);

// Whether `key` names an authorization header, whose value is a scheme and a credential
// ("Authorization: Basic dXNlcjpw").
bool is_authorization_key(std::string_view key);

}  // namespace zelk::text
