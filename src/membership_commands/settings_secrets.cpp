#include "membership_commands/settings_secrets.h"

#include <nlohmann/json.hpp>

#include "text/secret_words.h"
#include "tools/redact.h"

namespace zelk::membership_commands {
namespace {

// What the masking of a model's texts would change: a token, a key, a private key's body.
bool is_secret_text(const std::string& text) {
  return tools::redact_secrets(text) != text;
}

// A flag under a secret key is no secret: "showPassword": false.
bool is_flag(const nlohmann::json& value) {
  return value.is_boolean() || value.is_null();
}

}  // namespace

void strip_secret_keys(nlohmann::json& value) {
  if (value.is_array()) {
    for (auto it = value.begin(); it != value.end();) {
      if (it->is_string() && is_secret_text(it->get_ref<const std::string&>())) {
        it = value.erase(it);
      } else {
        strip_secret_keys(*it);
        ++it;
      }
    }
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end();) {
    // A number under a secret key is a secret too: a PIN, a numeric password.
    const bool secret =
        (text::is_secret_key(it.key(), text::KeyPlace::member) && !is_flag(it.value())) ||
        (it.value().is_string() && is_secret_text(it.value().get_ref<const std::string&>()));
    if (secret) {
      it = value.erase(it);
    } else {
      strip_secret_keys(it.value());
      ++it;
    }
  }
}

}  // namespace zelk::membership_commands
