#pragma once
// The server's host key against the user's known_hosts, checked after the handshake and
// before any credential is sent: whoever sits on the path must not get a password or an
// agent signature.
#include <libssh2.h>

#include <string>

#include "ssh/connection.h"
#include "ssh/error.h"

namespace zelk::ssh {

// "SHA256:" and the unpadded base64 of the key's SHA-256, as OpenSSH prints it.
std::string host_key_fingerprint(LIBSSH2_SESSION* session);

// Match: fine. A listed host offering a key of another type or value: Connection kind,
// "host key mismatch: <host> port <port> <fingerprint>", whatever was trusted. A host not
// listed: "host key not known: ..." with the same details, unless `config.trust_host_key`
// is exactly the offered key's fingerprint; then the key is appended to known_hosts
// (folder 0700, file 0600) first.
SshResult<void> check_host_key(LIBSSH2_SESSION* session, const SshConnectConfig& config);

}  // namespace zelk::ssh
