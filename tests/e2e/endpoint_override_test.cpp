// The service addresses taken from the environment at start-up, through the built program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_process.h"

namespace zelk::testing {
namespace {

// Starts the host with one service address set in its environment, ends it, and searches its log
// for the lines that name the variable. A good address must be logged as an override; a bad one
// must leave a single warning and a host that still answers.
std::vector<std::string> lines_naming(const HostProcess& host, std::string_view text) {
  std::vector<std::string> found;
  for (const auto& line : host.log_lines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

TEST(EndpointOverride, AGoodAddressIsTakenAndNamedInTheLog) {
  HostOptions options = host_options();
  // NO_COLOR asks for a log without colour codes, which could otherwise split the text searched
  // for.
  options.env = {{"ZELK_ENDPOINT_CLOUD_API", "http://127.0.0.1:9"}, {"NO_COLOR", "1"}};
  HostProcess host(options);
  EXPECT_EQ(host.call("system_ping")["ok"], true);
  host.close_stdin();
  // The log is read after the host has ended, so the count covers its whole run.
  ASSERT_EQ(host.wait_exit(), 0);

  const auto named = lines_naming(host, "ZELK_ENDPOINT_CLOUD_API");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_NE(named[0].find("INFO"), std::string::npos) << named[0];
  EXPECT_NE(named[0].find("endpoint override ZELK_ENDPOINT_CLOUD_API=http://127.0.0.1:9"),
            std::string::npos)
      << named[0];
}

TEST(EndpointOverride, ABadAddressLogsOneWarningAndKeepsTheBuiltInOne) {
  // One value is an address with a scheme that is not accepted, the other no address at all.
  for (const char* value : {"ftp://x", "not a url"}) {
    HostOptions options = host_options();
    options.env = {{"ZELK_ENDPOINT_CLOUD_API", value}, {"NO_COLOR", "1"}};
    HostProcess host(options);
    EXPECT_EQ(host.call("system_ping")["ok"], true);
    host.close_stdin();
    ASSERT_EQ(host.wait_exit(), 0);

    const auto named = lines_naming(host, "ZELK_ENDPOINT_CLOUD_API");
    ASSERT_EQ(named.size(), 1u) << value;
    EXPECT_NE(named[0].find("WARN"), std::string::npos) << named[0];
    EXPECT_NE(named[0].find("using the built-in address"), std::string::npos) << named[0];
    // No override is in effect, and the bad value is not echoed.
    EXPECT_TRUE(lines_naming(host, "endpoint override").empty()) << value;
    EXPECT_TRUE(lines_naming(host, value).empty()) << value;
  }
}

}  // namespace
}  // namespace zelk::testing
