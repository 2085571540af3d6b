// One daemon tick over 50 registered workspaces of 20 automation files each, beside `cat` of
// the same 1,000 files in the same run, as a ratio of medians. The tick reads the registry,
// every automation file and the fire state, then writes the fire state and the heartbeat.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "automations/daemon_files.h"
#include "automations/definitions.h"
#include "automations/tick.h"
#include "support/median.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"
#include "support/ratio_line.h"
#include "text/rfc3339.h"

namespace fs = std::filesystem;
using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_since;

namespace {

constexpr int kWorkspaces = 50;
constexpr int kFilesPerWorkspace = 20;
constexpr int kRuns = 7;

std::vector<fs::path> make_workspaces(
    const fs::path& root, std::vector<zelk::automations::RegisteredWorkspace>& registry) {
  std::vector<fs::path> files;
  for (int w = 0; w < kWorkspaces; ++w) {
    const fs::path workspace = root / ("ws" + std::to_string(w));
    const fs::path folder = workspace / ".zelk" / "automations";
    fs::create_directories(folder);
    for (int f = 0; f < kFilesPerWorkspace; ++f) {
      const fs::path file = folder / ("job-" + std::to_string(f) + ".md");
      if (FILE* out = std::fopen(file.c_str(), "w")) {
        std::fprintf(out,
                     "---\nname: Job %d\nschedule: daily at %02d:%02d\nbudget: 30\n---\n"
                     "Look through the open pull requests of this workspace and summarise "
                     "what changed since yesterday.\n",
                     f, f % 24, (f * 7) % 60);
        std::fclose(out);
      }
      files.push_back(file);
    }
    std::string id = "w";  // appended: "w" + to_string trips GCC 12's -Wrestrict at -O3
    id += std::to_string(w);
    zelk::automations::register_workspace_root(registry, workspace.string(), id,
                                               zelk::text::now_utc());
  }
  return files;
}

double time_cat(const std::vector<fs::path>& files) {
  std::string command = "cat";
  for (const auto& f : files) {
    command += " '";
    command += f.string();
    command += '\'';
  }
  const auto start = Clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) std::exit(1);
  char buffer[1 << 16];
  while (std::fread(buffer, 1, sizeof buffer, pipe) > 0) {
  }
  ::pclose(pipe);
  return ms_since(start);
}

}  // namespace

int main() {
  zelk::testing::TempFolder tmp;
  setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
  std::vector<zelk::automations::RegisteredWorkspace> registry;
  const auto files = make_workspaces(tmp.path() / "workspaces", registry);
  const auto dir = zelk::automations::daemon_state_dir();
  if (!zelk::automations::write_registry(dir / zelk::automations::kRegistryFile, registry))
    return 1;
  // The first tick sees every automation for the first time; the measured ones are steady.
  if (!zelk::automations::daemon_tick(zelk::text::now_utc())) return 1;

  std::vector<double> ticks;
  std::vector<double> cats;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    if (!zelk::automations::daemon_tick(zelk::text::now_utc())) return 1;
    ticks.push_back(ms_since(start));
    cats.push_back(time_cat(files));
  }
  const double tick = median(ticks);
  const double cat = median(cats);
  std::printf("automations_tick_1000_files_ms %.2f\n", tick);
  std::printf("cat_1000_files_ms %.2f\n", cat);
  zelk::bench::print_ratio("automations_tick_vs_cat_ratio", {"tick", tick}, {"cat", cat});
  return 0;
}
