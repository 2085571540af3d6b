#pragma once
// The built zelk-host beside a real sshd on 127.0.0.1 whose host key known_hosts lists, with
// HOME a fresh folder: the fixture of the host-level SSH tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ssh/ssh_servers.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/temp_folder.h"

namespace zelk::testing {

class HostSshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = TestKeys::make(folder_.path() / "keys");
    server_ = std::make_unique<SshdServer>(keys_);
    ASSERT_TRUE(server_->ok()) << "sshd did not start";
    add_known_host(server_->port(), keys_.host_key);
  }

  // A host whose reconnects wait no longer than 50 ms.
  std::unique_ptr<HostProcess> start_host(
      std::vector<std::pair<std::string, std::string>> env = {}) {
    HostOptions options = host_options();
    options.env = std::move(env);
    options.env.emplace_back("ZELK_SSH_RECONNECT_WAIT_MS", "50");
    return std::make_unique<HostProcess>(options);
  }

  Json key_args(const std::filesystem::path& key) const {
    return {{"host", "127.0.0.1"},
            {"port", server_->port()},
            {"username", current_user_name()},
            {"key_path", key.string()}};
  }

  TempFolder folder_;
  TestKeys keys_;
  std::unique_ptr<SshdServer> server_;
};

}  // namespace zelk::testing
