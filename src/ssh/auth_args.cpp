/*
 * Turns a request's JSON into a port and one login method: key, password or agent. The texts are
 * gathered first, then one method is chosen by a fixed order of preference, and last the secrets
 * it names by credential id are fetched from the service. That last step is also callable alone,
 * so a kept login can have its secrets renewed before another connect.
 */
#include "ssh/auth_args.h"

#include <nlohmann/json.hpp>

#include "json/args.h"
#include "text/blank.h"

namespace zelk::ssh {
namespace {

// The arguments first, then the `auth` object, each in key order.
std::optional<std::string> auth_text(const nlohmann::json& args, json::Keys keys) {
  // Each key is looked up on its own, so a key path may come from the arguments and its passphrase
  // credential from `auth`.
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

  SshAuth auth = AgentAuth{};
  // A path of blanks counts as absent, so the password forms get their turn. With a usable path,
  // password keys in the same request are ignored.
  if (key_path && !text::is_blank(*key_path)) {
    auth = KeyAuth{.key_path = std::move(*key_path),
                   .passphrase = std::nullopt,
                   .passphrase_credential_id = std::move(passphrase_credential)};
  } else if (password_credential) {
    // The password stays empty until fetch_auth_secrets fills it. An id wins over a `password`
    // sent along with it.
    auth = PasswordAuth{.password = {}, .credential_id = std::move(password_credential)};
  } else if (password && !password->empty()) {
    auth = PasswordAuth{.password = std::move(*password)};
  }
  if (auto fetched = fetch_auth_secrets(service, auth); !fetched) {
    return std::unexpected(fetched.error());
  }
  return auth;
}

protocol::Result<void> fetch_auth_secrets(const SshService& service, SshAuth& auth) {
  // The id stays beside the secret, so a later call fetches it again. The secret is assigned only
  // after a successful fetch; a failure leaves `auth` as it was.
  if (auto* key = std::get_if<KeyAuth>(&auth); key && key->passphrase_credential_id) {
    auto secret = fetch_auth_secret(service, *key->passphrase_credential_id);
    if (!secret) return std::unexpected(secret.error());
    key->passphrase = std::move(*secret);
  } else if (auto* password = std::get_if<PasswordAuth>(&auth);
             password && password->credential_id) {
    auto secret = fetch_auth_secret(service, *password->credential_id);
    if (!secret) return std::unexpected(secret.error());
    password->password = std::move(*secret);
  }
  return {};
}

}  // namespace zelk::ssh
