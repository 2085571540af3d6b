// desktop_cu_screenshot through the whole program beside ImageMagick's "import -window root"
// of the same Xvfb screen (800x600, the probe window on it), in the same run: the figure to
// watch is the ratio of the median wall times.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "desktop_cu/x_session.h"
#include "support/bench_host.h"
#include "support/command_run.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"
#include "support/ratio_line.h"

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_since;

namespace {

constexpr int kRounds = 15;

}  // namespace

int main() {
  zelk::desktop_cu::testing::XSession x;
  if (!x.ready()) {
    std::fprintf(stderr, "no X session\n");
    return 1;
  }
  zelk::testing::TempFolder root;
  // import reads DISPLAY from its environment, which it inherits from this process.
  ::setenv("DISPLAY", x.display().c_str(), 1);

  std::vector<double> imported;
  const std::string out = (root.path() / "import.png").string();
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    auto run = zelk::testing::run_command({"import", "-window", "root", out}, root.path());
    imported.push_back(ms_since(start));
    if (run.exit_code != 0) {
      std::fprintf(stderr, "import failed: %s\n", run.err.c_str());
      return 1;
    }
  }

  zelk::testing::HostProcess host(zelk::bench::host_options_in(root.path(), x.env()));
  host.call("desktop_cu_set", {{"enabled", true}, {"acknowledge_risk", true}});
  std::vector<double> through_host;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    auto response = host.call("desktop_cu_screenshot");
    through_host.push_back(ms_since(start));
    if (response.value("ok", false) != true) {
      std::fprintf(stderr, "unexpected answer %s\n", response.dump().c_str());
      return 1;
    }
    std::filesystem::remove(response["result"]["path"].get<std::string>());
  }
  zelk::bench::stop(host);

  const double import_ms = median(imported);
  const double host_ms = median(through_host);
  std::printf("desktop_cu_screenshot_800x600_import_ms %.1f\n", import_ms);
  std::printf("desktop_cu_screenshot_800x600_host_ms %.1f\n", host_ms);
  zelk::bench::print_ratio("desktop_cu_screenshot_800x600_host_to_import_ratio", {"host", host_ms}, {"import", import_ms});
  return 0;
}
