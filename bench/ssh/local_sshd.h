#pragma once
// The SSH benchmarks' server: a local sshd with its own keys under a fresh root that is also
// HOME (the fixtures write known_hosts there, and the host reads it there), the OpenSSH
// client flags that reach it with the user key and nothing else, and the host's
// connection arguments for it.
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ssh/ssh_servers.h"
#include "support/temp_folder.h"

namespace zelk::bench {

class LocalSshd {
 public:
  LocalSshd() {
    setenv("HOME", root_.path().c_str(), 1);
    keys_ = testing::TestKeys::make(root_.path() / "keys");
    server_ = std::make_unique<testing::SshdServer>(keys_);
    if (server_->ok()) testing::add_known_host(server_->port(), keys_.host_key);
  }

  bool ok() const { return server_->ok(); }
  const std::filesystem::path& root() const { return root_.path(); }
  std::string target() const { return testing::current_user_name() + "@127.0.0.1"; }

  // For `sftp` and `scp` (both take the port as -P), before their own operands.
  std::vector<std::string> client_options() const {
    return {"-q",
            "-F",
            "/dev/null",
            "-o",
            "BatchMode=yes",
            "-o",
            "IdentitiesOnly=yes",
            "-o",
            "StrictHostKeyChecking=yes",
            "-o",
            "UserKnownHostsFile=" + testing::test_known_hosts_path().string(),
            "-i",
            keys_.user_key.string(),
            "-P",
            std::to_string(server_->port())};
  }

  nlohmann::json connect_args() const {
    return {{"host", "127.0.0.1"},
            {"port", server_->port()},
            {"username", testing::current_user_name()},
            {"key_path", keys_.user_key.string()}};
  }

 private:
  testing::TempFolder root_;
  testing::TestKeys keys_;
  std::unique_ptr<testing::SshdServer> server_;
};

}  // namespace zelk::bench
