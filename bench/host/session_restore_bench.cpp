// Start-up through the whole program with a session file to apply: the time from starting
// zelk-host to its host-ready line with 50 stored workspaces of 4 panes each (200 terminals
// that all get a new shell), without the file, with a file matching the store (read,
// compared, nothing imported), and with a file richer than the store (all 50 layouts
// imported). The three run interleaved in one run; the figures are medians and ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bench_host.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/temp_folder.h"
#include "support/ratio_line.h"

using zelk::bench::must;
using zelk::bench::stop;
using zelk::testing::HostOptions;
using zelk::testing::HostProcess;
using zelk::testing::Json;
namespace fs = std::filesystem;

using zelk::bench::median;

namespace {

constexpr int kWorkspaces = 50;
constexpr int kPanesPerWorkspace = 4;
constexpr int kStarts = 7;

HostOptions options_for(const fs::path& home) {
  return zelk::bench::host_options_in(home, {{"ZELK_LOG", "warn"}});
}

// The database files of the data folder, kept aside and put back, so every start begins
// from the same store whatever the previous one saved.
void copy_store(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(to)) {
    if (entry.path().filename().string().starts_with("zelk.db")) fs::remove(entry.path());
  }
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.path().filename().string().starts_with("zelk.db")) {
      fs::copy_file(entry.path(), to / entry.path().filename());
    }
  }
}

double start_ms(const fs::path& home) {
  return zelk::bench::start_to_ready_ms(options_for(home));
}

}  // namespace

int main() {
  zelk::testing::TempFolder home, kept;
  const fs::path data = zelk::bench::host_data_dir_in(home.path());
  const fs::path file = data / "session-stable-v1.json";
  const fs::path full_store = kept.path() / "full", poorer_store = kept.path() / "poorer";
  const fs::path saved_file = kept.path() / "session-stable-v1.json";

  {
    HostProcess host(options_for(home.path()));
    std::vector<std::string> handles;
    for (int w = 0; w < kWorkspaces; ++w) {
      const std::string handle =
          must(host, "workspace_create", {{"name", "bench " + std::to_string(w)}})["handle"];
      for (int p = 1; p < kPanesPerWorkspace; ++p) {
        must(host, "pane_create", {{"workspace", handle}, {"split", p % 2 ? "h" : "v"}});
      }
      handles.push_back(handle);
    }
    must(host, "session_snapshot_save", {{"reason", "bench"}});
    stop(host);
    copy_store(data, full_store);
    fs::copy_file(file, saved_file);

    // The same workspaces with one pane fewer each: the file is richer than this store.
    HostProcess again(options_for(home.path()));
    for (const auto& handle : handles) {
      const Json tree = must(again, "system_tree", nullptr);
      for (const auto& w : tree["workspaces"]) {
        if (w["handle"] != handle) continue;
        const Json& panes = w["layout"]["workspace"]["panes"];
        // The last leaf of the first container.
        Json pane = panes[0];
        while (!pane["children"].empty()) pane = pane["children"].back();
        must(again, "pane_close",
             {{"workspace", handle}, {"pane", "pane:" + pane["id"].get<std::string>()}});
      }
    }
    stop(again);
    copy_store(data, poorer_store);
  }

  std::vector<double> without, matching, richer;
  for (int i = 0; i < kStarts; ++i) {
    copy_store(full_store, data);
    fs::remove(file);
    without.push_back(start_ms(home.path()));

    copy_store(full_store, data);
    fs::copy_file(saved_file, file, fs::copy_options::overwrite_existing);
    matching.push_back(start_ms(home.path()));

    copy_store(poorer_store, data);
    fs::copy_file(saved_file, file, fs::copy_options::overwrite_existing);
    richer.push_back(start_ms(home.path()));
  }
  const double base = median(without);
  std::printf("startup_50x4_without_session_file_ms %.1f\n", base);
  std::printf("startup_50x4_session_file_matching_ms %.1f\n", median(matching));
  std::printf("startup_50x4_session_file_50_imports_ms %.1f\n", median(richer));
  zelk::bench::print_ratio("startup_session_file_matching_ratio", {"matching file", median(matching)}, {"no file", base});
  zelk::bench::print_ratio("startup_session_file_50_imports_ratio", {"richer file", median(richer)}, {"no file", base});
  return 0;
}
