#pragma once
// What never leaves the machine with the settings pushed to the cloud.
#include <nlohmann/json_fwd.hpp>

namespace zelk::membership_commands {

// Removes, from every object at any depth and from arrays, each value that holds a secret:
// - a text, object or array under a key with a secret word at the end of one of its words
//   (the redaction's key words, "private_key", "passphrase" and "cookie"; case, "_", "-" and
//   camel case ignored, a plural "s" allowed): "accessToken", "X-Api-Key",
//   "OPENAI_API_KEY", "clientSecret";
// - the same under a key whose last word is "pass", "passwd" or "pwd" whole: "pass",
//   "db_pass", "userPwd"; "bypass", "compass" and "passive" stay;
// - a text the tool-output redaction would mask, a URL with a password in its user part, or
//   a private-key PEM block, under any key.
// Switches, numbers and nulls stay whatever their key.
void strip_secret_keys(nlohmann::json& value);

}  // namespace zelk::membership_commands
