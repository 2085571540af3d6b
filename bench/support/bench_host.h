#pragma once
// The built zelk-host started for a benchmark in folders of its own: HOME, XDG_CONFIG_HOME
// and TMPDIR under one root, so no figure depends on the user's own data and no run writes
// to it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/host_process.h"
#include "support/stopwatch.h"

namespace zelk::bench {

using Env = std::vector<std::pair<std::string, std::string>>;

// The variables that put a host's folders under `root`.
inline Env host_env_in(const std::filesystem::path& root) {
  return {{"HOME", root.string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"TMPDIR", root.string()}};
}

// Where a host with its folders under `root` keeps zelk.db, the session file and the ledger.
inline std::filesystem::path host_data_dir_in(const std::filesystem::path& root) {
  return root / "config" / "zelk" / "host";
}

// The built host with its folders under `root` and `extra` variables (ZELK_LOG, keys) on top.
inline testing::HostOptions host_options_in(const std::filesystem::path& root, Env extra = {}) {
  testing::HostOptions options = testing::host_options();
  // Another build of the host under the same load, for a comparison in one run.
  if (const char* binary = std::getenv("ZELK_BENCH_HOST"); binary && *binary) {
    options.binary = binary;
  }
  options.env = host_env_in(root);
  options.env.insert(options.env.end(), extra.begin(), extra.end());
  return options;
}

// The result of a request the benchmark cannot go on without; a failure ends the run.
inline testing::Json must(testing::HostProcess& host, std::string_view cmd,
                          const testing::Json& args = nullptr) {
  testing::Json response = host.call(cmd, args, std::chrono::minutes(1));
  if (response["ok"] != true) {
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(cmd.size()), cmd.data(),
                 response.dump().c_str());
    std::exit(1);
  }
  return std::move(response["result"]);  // a large result is not copied
}

// Ends the host as the front end does, by closing its input, and waits for it.
inline void stop(testing::HostProcess& host) {
  host.close_stdin();
  host.wait_exit(std::chrono::minutes(1));
}

// Milliseconds from starting the host to its host-ready line; the host is stopped after.
inline double start_to_ready_ms(testing::HostOptions options) {
  Clock::time_point ready;
  options.line_observer = [&](std::string_view line) {
    if (line.starts_with("{\"event\":\"host-ready\"")) ready = Clock::now();
  };
  const auto started = Clock::now();
  testing::HostProcess host(options);  // returns once host-ready has arrived
  const double ms = ms_between(started, ready);
  stop(host);
  return ms;
}

}  // namespace zelk::bench
