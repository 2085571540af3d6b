#pragma once
// What never leaves the machine with the settings pushed to the cloud.
#include <nlohmann/json_fwd.hpp>

namespace zelk::membership_commands {

// Removes, from every object at any depth and from arrays, each value that holds a secret:
// - any value but a flag under a key that names a secret as an object's member
//   (text/secret_words.h): "apiKey", "X-Api-Key", "OPENAI_API_KEY", "clientSecret", "db_pass",
//   "pass", "password1", a number under "password";
// - a text the masking of what a model reads would change (tools/redact.h: a token, a
//   password in a URL, "token=...", a private key's PEM block), under any key.
void strip_secret_keys(nlohmann::json& value);

}  // namespace zelk::membership_commands
