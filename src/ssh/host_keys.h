#pragma once
// The server's host key against the user's known_hosts, checked after the handshake and
// before any credential is sent: whoever sits on the path must not get a password or an
// agent signature.
#include <libssh2.h>

#include <optional>
#include <string>
#include <string_view>

#include "ssh/connection.h"
#include "ssh/error.h"

namespace zelk::ssh {

// The known_hosts line trusting `key_blob` (of type `key_name`, as OpenSSH writes it) for
// `name`, line break included.
std::string known_hosts_line(std::string_view name, std::string_view key_name,
                             std::string_view key_blob);
// libssh2's verdict (LIBSSH2_KNOWNHOST_CHECK_*) on a key offered under `name` against the
// known_hosts text `content`; a key of another type listed for the name is a mismatch. None
// when libssh2 cannot hold the list.
std::optional<int> known_hosts_verdict(LIBSSH2_SESSION* session, std::string_view content,
                                       const std::string& name, std::string_view key_blob,
                                       int key_bit);

// "SHA256:" and the unpadded base64 of the key's SHA-256, as OpenSSH prints it.
std::string host_key_fingerprint(LIBSSH2_SESSION* session);

// A key a "@revoked" line lists: Connection kind, "host key revoked: <host> port <port>
// <fingerprint>", whatever was trusted. Match: fine. A listed host offering a key of another
// type or value: "host key mismatch: ..." with the same details, whatever was trusted. A host not
// listed: "host key not known: ..." with the same details, unless `config.trust_host_key`
// is exactly the offered key's fingerprint; then the key is appended to known_hosts
// (folder 0700, file 0600) first.
SshResult<void> check_host_key(LIBSSH2_SESSION* session, const SshConnectConfig& config);

}  // namespace zelk::ssh
