#pragma once
// What never leaves the machine with the settings pushed to the cloud.
#include <nlohmann/json_fwd.hpp>

namespace zelk::membership_commands {

// Removes, from every object at any depth and from arrays, each value that holds a secret:
// - any value under a key that names a secret (text/secret_words.h): "apiKey", "X-Api-Key",
//   "OPENAI_API_KEY", "clientSecret", "db_pass", "password1", a number under "password";
// - a text the tool-output masking would change (a bearer token, an "sk-" key, a password in
//   a URL's user part, "token=..."), or a private-key PEM block, under any key.
void strip_secret_keys(nlohmann::json& value);

}  // namespace zelk::membership_commands
