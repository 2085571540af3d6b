#include "ssh/auth_args.h"

#include <nlohmann/json.hpp>

#include "json/args.h"
#include "text/blank.h"

namespace zelk::ssh {
namespace {

// The arguments first, then the `auth` object, each in key order.
std::optional<std::string> auth_text(const nlohmann::json& args, json::Keys keys) {
  if (auto value = json::arg_string_any(args, keys)) return value;
  const nlohmann::json* auth = json::member(args, "auth");
  if (auth && auth->is_object()) return json::arg_string_any(*auth, keys);
  return std::nullopt;
}

protocol::Result<std::string> fetch_auth_secret(const SshService& service, const std::string& id) {
  auto secret = service.fetch_secret(id);
  if (!secret) return std::unexpected(protocol::Error(secret.error()));
  return std::move(*secret);
}

}  // namespace

std::uint16_t read_ssh_port(const nlohmann::json& args) {
  return json::arg_port_any(args, {"port"}).value_or(22);
}

protocol::Result<SshAuth> parse_ssh_auth(const nlohmann::json& args, const SshService& service) {
  auto key_path = auth_text(args, {"key_path", "keyPath"});
  auto password = auth_text(args, {"password"});
  auto password_credential = auth_text(args, {"password_credential_id", "passwordCredentialId"});
  auto passphrase_credential =
      auth_text(args, {"passphrase_credential_id", "passphraseCredentialId"});

  if (key_path && !text::is_blank(*key_path)) {
    KeyAuth key{.key_path = std::move(*key_path)};
    if (passphrase_credential) {
      auto secret = fetch_auth_secret(service, *passphrase_credential);
      if (!secret) return std::unexpected(secret.error());
      key.passphrase = std::move(*secret);
    }
    return key;
  }
  if (password_credential) {
    auto secret = fetch_auth_secret(service, *password_credential);
    if (!secret) return std::unexpected(secret.error());
    return PasswordAuth{std::move(*secret)};
  }
  if (password && !password->empty()) return PasswordAuth{std::move(*password)};
  return AgentAuth{};
}

}  // namespace zelk::ssh
