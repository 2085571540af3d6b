#pragma once
// How a request says where to connect and how to log in: the port rule and the
// authentication keys, looked up in the arguments first and then in their `auth` object.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "protocol/error.h"
#include "ssh/connection.h"
#include "ssh/service.h"

namespace zelk::ssh {

// `port` when it is an integer from 0 to 65535, else 22.
std::uint16_t read_ssh_port(const nlohmann::json& args);

// A non-blank key path: Key (with the passphrase from `passphrase_credential_id`, if any).
// Else a password credential id: Password with that secret. Else a non-empty `password`:
// Password. Else Agent. A secret that cannot be fetched fails with the store's text.
protocol::Result<SshAuth> parse_ssh_auth(const nlohmann::json& args, const SshService& service);

// Fills the secrets `auth` names by credential id with what the store holds now; every
// connect calls it, so deleting a credential takes it away from the sessions that used it.
// Fails with the store's text ("credential not found: <id>").
protocol::Result<void> fetch_auth_secrets(const SshService& service, SshAuth& auth);

}  // namespace zelk::ssh
