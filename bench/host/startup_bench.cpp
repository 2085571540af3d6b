// Start-up through the whole program: the time from starting zelk-host to its host-ready
// line, with an empty data folder and with 50 stored workspaces of 4 panes each, whose 200
// terminals all get a new shell before host-ready is written.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/bench_host.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/temp_folder.h"

using zelk::testing::HostOptions;
using zelk::testing::HostProcess;
using zelk::testing::Json;

namespace {

constexpr int kWorkspaces = 50;
constexpr int kPanesPerWorkspace = 4;
constexpr int kStarts = 7;

HostOptions options_for(const zelk::testing::TempFolder& home) {
  return zelk::bench::host_options_in(home.path(), {{"ZELK_LOG", "warn"}});
}

// Median milliseconds from starting the host to its host-ready line.
double median_start_ms(const zelk::testing::TempFolder& home) {
  std::vector<double> ms;
  for (int i = 0; i < kStarts; ++i) ms.push_back(zelk::bench::start_to_ready_ms(options_for(home)));
  return zelk::bench::median(ms);
}

}  // namespace

int main() {
  zelk::testing::TempFolder home;
  const double empty = median_start_ms(home);

  {
    HostProcess host(options_for(home));
    for (int w = 0; w < kWorkspaces; ++w) {
      const std::string handle = zelk::bench::must(
          host, "workspace_create", {{"name", "bench " + std::to_string(w)}})["handle"];
      for (int p = 1; p < kPanesPerWorkspace; ++p) {
        zelk::bench::must(host, "pane_create",
                          {{"workspace", handle}, {"split", p % 2 ? "h" : "v"}});
      }
    }
    zelk::bench::stop(host);
  }
  const double stored = median_start_ms(home);

  std::printf("startup_to_host_ready_empty_ms %.1f\n", empty);
  std::printf("startup_to_host_ready_50_workspaces_x4_panes_ms %.1f\n", stored);
  return 0;
}
