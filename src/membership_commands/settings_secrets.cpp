#include "membership_commands/settings_secrets.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "text/ascii.h"

namespace zelk::membership_commands {
namespace {

bool is_secret_key(const std::string& key) {
  const std::string lower = text::ascii_lower(key);
  for (std::string_view secret : {"apikey", "api_key", "token", "secret", "password"}) {
    if (lower == secret) return true;
  }
  return false;
}

}  // namespace

void strip_secret_keys(nlohmann::json& value) {
  if (value.is_array()) {
    for (auto& element : value) strip_secret_keys(element);
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end();) {
    if (is_secret_key(it.key())) {
      it = value.erase(it);
    } else {
      strip_secret_keys(it.value());
      ++it;
    }
  }
}

}  // namespace zelk::membership_commands
