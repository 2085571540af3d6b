#pragma once
// A test that starts the built host more than once over the test's data folder
// (host_folders.h): one host at a time, each ended the way the front end ends it and expected
// to exit cleanly, so that the next one finds what the last one saved.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "support/host_calls.h"
#include "support/host_process.h"

namespace zelk::testing {

class HostRestartTest : public ::testing::Test {
 protected:
  // What every start gets unless a test passes its own.
  virtual HostOptions options() const { return host_options(); }

  // Starts a host; one still running is ended first: two hosts never share the data folder.
  HostProcess& start() { return start(options()); }
  HostProcess& start(HostOptions options) {
    host_.reset();
    host_ = std::make_unique<HostProcess>(std::move(options));
    return *host_;
  }
  // Closes the host's input and expects a clean exit; what it wrote stays readable.
  void stop() {
    host_->close_stdin();
    EXPECT_EQ(host_->wait_exit(), 0);
  }
  HostProcess& restart() {
    stop();
    return start();
  }

  // The host ends before the fixture's own servers and folders go away.
  void TearDown() override { host_.reset(); }

  HostProcess& host() { return *host_; }
  Json ok(std::string_view cmd, const Json& args = nullptr) { return expect_ok(*host_, cmd, args); }
  std::string error(std::string_view cmd, const Json& args = nullptr) {
    return expect_error(*host_, cmd, args);
  }

  std::unique_ptr<HostProcess> host_;
};

}  // namespace zelk::testing
