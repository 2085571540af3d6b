// pre_keep_lint over 200 changed JavaScript files with the real ESLint, through the whole
// program, beside the same `eslint --format json` command line run directly in the same run,
// as a ratio of medians.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process_runner.h"
#include "support/bench_host.h"
#include "support/eslint_fixture.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"
#include "support/ratio_line.h"

namespace fs = std::filesystem;

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_since;
using Json = nlohmann::json;

namespace {

// Only the measured runs are counted here: the loop in main goes from 0 to kRuns inclusive, so six
// rounds run and five are kept. An odd count leaves one middle sample for the median.
constexpr int kRuns = 5;
constexpr int kFiles = 200;

// Lints the paths, which are relative to root, in a fresh process with root as its working
// directory. The returned time therefore includes node's start-up and the capture of the whole
// report. A failed run ends the program, so it cannot enter the samples as a fast one.
double time_direct(const fs::path& root, const std::vector<std::string>& paths) {
  zelk::platform::ProcessRequest request;
  request.program = zelk::testing::eslint_fixture_binary().string();
  request.args = {"--format", "json", "--no-error-on-unmatched-pattern"};
  request.args.insert(request.args.end(), paths.begin(), paths.end());
  request.cwd = root;
  request.timeout = std::chrono::minutes(2);
  request.stdout_limit = 256ull * 1024 * 1024;
  const auto start = Clock::now();
  auto output = zelk::platform::run_process(request);
  const double ms = ms_since(start);
  // The exit code is not tested, because eslint exits with 1 when it reports errors and every
  // generated file holds one. A report that opens with the bracket of a JSON array is the sign of
  // success.
  if (!output || output->timed_out || !output->stdout.starts_with("[")) {
    std::fprintf(stderr, "direct eslint failed\n");
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main() {
  zelk::testing::TempFolder home;
  const fs::path root = home.path() / "ws";
  fs::create_directories(root / "src");
  std::ofstream(root / "eslint.config.mjs")
      << "export default [{ rules: { \"no-unused-vars\": \"error\", \"no-undef\": \"warn\" } }];\n";
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "src/module" + std::to_string(i) + ".js";
    // Each file breaks both rules exactly once. For i = 3, unused3 is never read (error) and
    // missing3 is never defined (warning), while the exported f3 counts as used. The temporary
    // stream closes at the end of the statement, so the file is complete before a linter reads it.
    std::ofstream(root / name) << "const unused" << i << " = " << i << ";\nexport function f" << i
                               << "(a) {\n  return a + missing" << i << ";\n}\n";
    paths.push_back(name);
  }

  // The fixture's folder comes first, so a search for eslint by name finds the same binary that
  // time_direct starts.
  const std::string path_env =
      zelk::testing::eslint_fixture_binary().parent_path().string() + ":" + std::getenv("PATH");
  zelk::testing::HostProcess host(
      zelk::bench::host_options_in(home.path(), {{"ZELK_LOG", "warn"}, {"PATH", path_env}}));
  // Only an open workspace's folder is linted.
  if (auto opened = host.call("workspace_create", {{"name", "ws"}, {"projectPath", root.string()}});
      opened["ok"] != true) {
    std::fprintf(stderr, "workspace_create failed: %s\n", opened.dump().c_str());
    return 1;
  }
  const Json args = {{"root", root.string()}, {"paths", paths}};

  std::vector<double> host_ms;
  std::vector<double> direct_ms;
  for (int run = 0; run <= kRuns; ++run) {  // run 0 warms node's caches and the host
    // Alternate which goes first, so neither always runs on a machine the other just warmed.
    double direct = run % 2 == 1 ? time_direct(root, paths) : 0;
    const auto sent = Clock::now();
    auto response = host.call("pre_keep_lint", args, std::chrono::minutes(2));
    const double ms = ms_since(sent);
    // 200 files with two findings each must give 400. A lint that was skipped or cut short would
    // otherwise pass for a quick one.
    if (response["ok"] != true || response["result"]["ran"] != Json::array({"eslint"}) ||
        response["result"]["findings"].size() != 2u * kFiles) {
      std::fprintf(stderr, "pre_keep_lint failed: %.400s\n", response.dump().c_str());
      return 1;
    }
    // Runs 1, 3 and 5 have timed the direct side already; the even ones do it here, replacing the
    // placeholder 0.
    if (run % 2 == 0) direct = time_direct(root, paths);
    if (run == 0) continue;
    host_ms.push_back(ms);
    direct_ms.push_back(direct);
  }
  zelk::bench::stop(host);

  const double through_host = median(host_ms);
  const double direct = median(direct_ms);
  std::printf("pre_keep_lint_200_js_ms %.1f\n", through_host);
  std::printf("eslint_direct_200_js_ms %.1f\n", direct);
  zelk::bench::print_ratio("pre_keep_lint_vs_direct_ratio", {"host", through_host}, {"eslint", direct});
  return 0;
}
