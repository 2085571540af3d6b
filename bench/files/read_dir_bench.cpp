// Listings of 100,000 files through the whole program (fs_read_dir_opts over the release
// build's standard input, timed to the arrival of the response line) beside a `find` that
// reads and prints the same facts of each entry (path, size, modification time, type) on
// the same folder, in interleaved rounds of one run: a flat folder of 100,000 files and a
// tree of 100 folders of 1,000 files each. Each prints both medians and their ratio.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/bench_host.h"
#include "support/command_lines.h"
#include "support/cpu_time.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/ratio_line.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_between;

namespace {

constexpr int kRuns = 9;

void make_files(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int f = 0; f < count; ++f) {
    const std::string file = (folder / ("file" + std::to_string(f) + ".txt")).string();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

// Milliseconds for a `find` that stats every entry for the facts a listing row holds, with
// its whole output read; its processor time in `cpu_ms`.
double time_find(const fs::path& root, std::size_t& lines, double& cpu_ms) {
  const double cpu_before = zelk::bench::children_cpu_seconds();
  const double ms = zelk::bench::time_command_lines(
      "find '" + root.string() + "' -printf '%p %s %T@ %y\\n'", lines);
  cpu_ms = (zelk::bench::children_cpu_seconds() - cpu_before) * 1e3;
  return ms;
}

std::size_t count_nodes(const zelk::testing::Json& nodes) {
  std::size_t n = 0;
  for (const auto& node : nodes) {
    ++n;
    if (node["children"].is_array()) n += count_nodes(node["children"]);
  }
  return n;
}

// The host with an observer that stamps the arrival of every response line, before the
// test support parses it.
class TimedHost {
 public:
  explicit TimedHost(const fs::path& home) {
    auto options = zelk::bench::host_options_in(home, {{"ZELK_LOG", "warn"}});
    options.line_observer = [this](std::string_view line) {
      if (!line.starts_with("{\"id\":")) return;
      std::lock_guard lock(mutex_);
      ++answers_;
      last_answer_ = Clock::now();
      answered_.notify_all();
    };
    host_.emplace(options);
  }

  // Milliseconds from the request to its response line; the listed nodes in `nodes`, the
  // host's processor time in `cpu_ms`.
  double list(const zelk::testing::Json& args, std::size_t& nodes, double& cpu_ms) {
    int before = 0;
    {
      std::lock_guard lock(mutex_);
      before = answers_;
    }
    const double cpu_before = zelk::bench::process_cpu_seconds(host_->pid());
    const auto sent = Clock::now();
    const std::string id = host_->send("fs_read_dir_opts", args);
    Clock::time_point arrived;
    {
      std::unique_lock lock(mutex_);
      answered_.wait(lock, [&] { return answers_ > before; });
      arrived = last_answer_;
    }
    cpu_ms = (zelk::bench::process_cpu_seconds(host_->pid()) - cpu_before) * 1e3;
    auto response = host_->wait_response(id, std::chrono::minutes(2));
    if (!response || (*response)["ok"] != true) {
      std::fprintf(stderr, "fs_read_dir_opts failed\n");
      std::exit(1);
    }
    nodes = count_nodes((*response)["result"]);
    return ms_between(sent, arrived);
  }

  void stop() { zelk::bench::stop(*host_); }

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
  int answers_ = 0;
  Clock::time_point last_answer_;
  std::optional<zelk::testing::HostProcess> host_;
};

struct Shape {
  Shape(const char* name, fs::path root, bool recursive)
      : name(name), root(std::move(root)), recursive(recursive) {}
  const char* name;  // the figures' prefix
  fs::path root;
  bool recursive;
  std::vector<double> listing_ms;
  std::vector<double> find_ms;
  std::vector<double> listing_cpu_ms;
  std::vector<double> find_cpu_ms;
  std::size_t nodes = 0;
  std::size_t find_lines = 0;
};

}  // namespace

int main() {
  zelk::testing::TempFolder home;
  Shape flat("read_dir_flat_100k", home.path() / "flat", false);
  Shape tree("read_dir_recursive_100k", home.path() / "tree", true);
  make_files(flat.root, 100000);
  for (int d = 0; d < 100; ++d) make_files(tree.root / ("dir" + std::to_string(d)), 1000);

  TimedHost host(home.path());
  for (int run = 0; run <= kRuns; ++run) {  // run 0 warms the page cache and both programs
    for (Shape* shape : {&flat, &tree}) {
      const zelk::testing::Json args = {{"path", shape->root.string()},
                                        {"recursive", shape->recursive},
                                        {"max_entries", 1000000}};
      // Which side goes first alternates, so neither always finds the caches the other left.
      double listing = 0, listing_cpu = 0;
      double find = 0, find_cpu = 0;
      if (run % 2 == 0) {
        listing = host.list(args, shape->nodes, listing_cpu);
        find = time_find(shape->root, shape->find_lines, find_cpu);
      } else {
        find = time_find(shape->root, shape->find_lines, find_cpu);
        listing = host.list(args, shape->nodes, listing_cpu);
      }
      if (run == 0) continue;
      shape->listing_ms.push_back(listing);
      shape->find_ms.push_back(find);
      shape->listing_cpu_ms.push_back(listing_cpu);
      shape->find_cpu_ms.push_back(find_cpu);
    }
  }
  host.stop();

  for (const Shape* shape : {&flat, &tree}) {
    const double listing = median(shape->listing_ms);
    const double find = median(shape->find_ms);
    std::printf("%s_nodes %zu\n", shape->name, shape->nodes);
    std::printf("%s_find_lines %zu\n", shape->name, shape->find_lines);
    std::printf("%s_ms %.1f\n", shape->name, listing);
    std::printf("%s_find_printf_ms %.1f\n", shape->name, find);
    const std::string name = shape->name;
    zelk::bench::print_ratio(name + "_vs_find_printf_ratio", {"host", listing}, {"find", find});
    zelk::bench::print_ratio(name + "_vs_find_printf_cpu_ratio",
                             {"host", median(shape->listing_cpu_ms)},
                             {"find", median(shape->find_cpu_ms)}, "ms of processor time");
  }
  return 0;
}
