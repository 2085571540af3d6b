#pragma once
// Requests whose outcome a test expects: the answer's result or error, with a test failure
// naming the command when the host answered the other way.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/host_process.h"

namespace zelk::testing {

inline Json expect_ok(HostProcess& host, std::string_view cmd, const Json& args = nullptr) {
  Json response = host.call(cmd, args);
  EXPECT_EQ(response["ok"], true) << cmd << " " << args.dump() << " -> " << response.dump();
  return response.value("result", Json());
}

inline std::string expect_error(HostProcess& host, std::string_view cmd,
                                const Json& args = nullptr) {
  Json response = host.call(cmd, args);
  EXPECT_EQ(response["ok"], false) << cmd << " " << args.dump() << " -> " << response.dump();
  return response.value("error", "");
}

// Whether a log line of the host holds `text`.
inline bool logged(const HostProcess& host, std::string_view text) {
  for (const auto& line : host.log_lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The layout of a workspace as the system tree reports it.
inline Json layout_of(HostProcess& host, const std::string& handle) {
  const Json tree = expect_ok(host, "system_tree");
  for (const auto& w : tree["workspaces"]) {
    if (w["handle"] == handle) return w["layout"]["workspace"];
  }
  ADD_FAILURE() << "no workspace " << handle;
  return Json();
}

}  // namespace zelk::testing
