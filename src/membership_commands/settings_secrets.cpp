#include "membership_commands/settings_secrets.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "text/secret_words.h"
#include "tools/redact.h"

namespace zelk::membership_commands {
namespace {

// A PEM block of any private key: "-----BEGIN OPENSSH PRIVATE KEY-----" and its kin.
bool holds_private_key_block(std::string_view text) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos;
       at = text.find(kBegin, at + kBegin.size())) {
    const std::size_t label = at + kBegin.size();
    const std::size_t close = text.find("-----", label);
    if (close == std::string_view::npos) return false;
    if (text.substr(label, close - label).find("PRIVATE KEY") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// What masking would change (a token, a key, a password in a URL) or a private key.
bool is_secret_text(const std::string& text) {
  return tools::redact_secrets(text) != text || holds_private_key_block(text);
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
        text::is_secret_key(it.key()) ||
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
