// Start-up through the whole program: the time from starting zelk-host to its host-ready
// line, with an empty data folder and with 50 stored workspaces of 4 panes each, whose 200
// terminals all get a new shell before host-ready is written.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/temp_folder.h"

using Clock = std::chrono::steady_clock;
using zelk::testing::HostOptions;
using zelk::testing::HostProcess;
using zelk::testing::Json;

namespace {

constexpr int kWorkspaces = 50;
constexpr int kPanesPerWorkspace = 4;
constexpr int kStarts = 7;

HostOptions options_for(const zelk::testing::TempFolder& home) {
  HostOptions options;
  options.binary = ZELK_HOST_BINARY;
  options.env = {{"HOME", home.path().string()},
                 {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                 {"ZELK_LOG", "warn"}};
  return options;
}

void must(HostProcess& host, std::string_view cmd, const Json& args) {
  Json response = host.call(cmd, args, std::chrono::minutes(1));
  if (response["ok"] != true) {
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(cmd.size()), cmd.data(),
                 response.dump().c_str());
    std::exit(1);
  }
}

// Median milliseconds from starting the host to its host-ready line.
double median_start_ms(const zelk::testing::TempFolder& home) {
  std::vector<double> ms;
  for (int i = 0; i < kStarts; ++i) {
    HostOptions options = options_for(home);
    Clock::time_point ready;
    options.line_observer = [&](const std::string& line) {
      if (line.starts_with("{\"event\":\"host-ready\"")) ready = Clock::now();
    };
    const auto started = Clock::now();
    HostProcess host(options);  // returns once host-ready has arrived
    ms.push_back(std::chrono::duration<double, std::milli>(ready - started).count());
    host.close_stdin();
    host.wait_exit(std::chrono::minutes(1));
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  zelk::testing::TempFolder home;
  const double empty = median_start_ms(home);

  {
    HostProcess host(options_for(home));
    for (int w = 0; w < kWorkspaces; ++w) {
      Json made = host.call("workspace_create", {{"name", "bench " + std::to_string(w)}});
      const std::string handle = made["result"]["handle"];
      for (int p = 1; p < kPanesPerWorkspace; ++p) {
        must(host, "pane_create", {{"workspace", handle}, {"split", p % 2 ? "h" : "v"}});
      }
    }
    host.close_stdin();
    host.wait_exit(std::chrono::minutes(1));
  }
  const double stored = median_start_ms(home);

  std::printf("startup_to_host_ready_empty_ms %.1f\n", empty);
  std::printf("startup_to_host_ready_50_workspaces_x4_panes_ms %.1f\n", stored);
  return 0;
}
