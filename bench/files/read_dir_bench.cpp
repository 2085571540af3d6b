// A recursive listing of 100,000 files through the whole program (fs_read_dir_opts over the
// release build's standard input, timed to the arrival of the response line) beside `find`
// on the same tree in the same run, as a ratio of medians.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/bench_host.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/command_lines.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"
#include "support/ratio_line.h"

namespace fs = std::filesystem;

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_between;
using zelk::bench::ms_since;

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr int kRuns = 5;

void make_tree(const fs::path& root) {
  for (int d = 0; d < kFolders; ++d) {
    const fs::path folder = root / ("dir" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      const std::string file = (folder / ("file" + std::to_string(f) + ".txt")).string();
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
}

// Milliseconds for `find <root>` with its whole output read.
double time_find(const fs::path& root, std::size_t& lines) {
  return zelk::bench::time_command_lines("find '" + root.string() + "'", lines);
}

std::size_t count_nodes(const zelk::testing::Json& node) {
  std::size_t n = 1;
  if (node["children"].is_array()) {
    for (const auto& child : node["children"]) n += count_nodes(child);
  }
  return n;
}

}  // namespace

int main() {
  zelk::testing::TempFolder home;
  const fs::path root = home.path() / "tree";
  make_tree(root);

  std::mutex mutex;
  std::condition_variable answered;
  int answers = 0;
  Clock::time_point last_answer;
  auto options = zelk::bench::host_options_in(home.path(), {{"ZELK_LOG", "warn"}});
  options.line_observer = [&](const std::string& line) {
    if (!line.starts_with("{\"id\":")) return;
    std::lock_guard lock(mutex);
    ++answers;
    last_answer = Clock::now();
    answered.notify_all();
  };
  zelk::testing::HostProcess host(options);
  const zelk::testing::Json args = {
      {"path", root.string()}, {"recursive", true}, {"max_entries", 1000000}};

  std::size_t nodes = 0;
  std::size_t find_lines = 0;
  std::vector<double> listing_ms;
  std::vector<double> find_ms;
  for (int run = 0; run <= kRuns; ++run) {  // run 0 warms the page cache and both programs
    const auto sent = Clock::now();
    const std::string id = host.send("fs_read_dir_opts", args);
    {
      std::unique_lock lock(mutex);
      answered.wait(lock, [&] { return answers > run; });
    }
    const double ms = ms_between(sent, last_answer);
    auto response = host.wait_response(id, std::chrono::minutes(2));
    if (!response || (*response)["ok"] != true) {
      std::fprintf(stderr, "fs_read_dir_opts failed\n");
      return 1;
    }
    nodes = count_nodes((*response)["result"][0]);
    const double find = time_find(root, find_lines);
    if (run == 0) continue;
    listing_ms.push_back(ms);
    find_ms.push_back(find);
  }
  zelk::bench::stop(host);

  const double listing = median(listing_ms);
  const double find = median(find_ms);
  std::printf("read_dir_recursive_100k_nodes %zu\n", nodes);
  std::printf("find_100k_lines %zu\n", find_lines);
  std::printf("read_dir_recursive_100k_ms %.1f\n", listing);
  std::printf("find_100k_ms %.1f\n", find);
  zelk::bench::print_ratio("read_dir_recursive_vs_find_ratio", {"host", listing}, {"find", find});
  return 0;
}
