// The name search and glob tools on a tree of 100,000 files, beside fdfind (fd-find) and
// find looking for the same names in the same tree in the same run. Each ratio benchmark runs
// the tool and both programs in every iteration, so the ratios come from one machine state.
// The query and the pattern match only a few files, so every walk covers the whole tree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/process_runner.h"
#include "tools/builtin_search.h"

namespace {

using namespace zelk;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTopFolders = 10;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 1000;  // 10 * 10 * 1000 = 100,000 files
constexpr int kNeedleEvery = 5000;     // 20 files carry the needle and end in ".rs"

// Built once for the whole run and removed at exit.
class Tree {
 public:
  Tree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelk-search-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = fs::canonical(pattern);
    int n = 0;
    for (int a = 0; a < kTopFolders; ++a) {
      for (int b = 0; b < kSubFolders; ++b) {
        const auto folder = root_ / ("pkg" + std::to_string(a)) / ("mod" + std::to_string(b));
        fs::create_directories(folder);
        for (int f = 0; f < kFilesPerFolder; ++f, ++n) {
          const bool needle = n % kNeedleEvery == 0;
          const auto name =
              needle ? "Needle-" + std::to_string(n) + ".rs" : "file-" + std::to_string(n) + ".txt";
          std::ofstream(folder / name);
        }
      }
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const Tree& tree() {
  static const Tree instance;
  return instance;
}

tools::BuiltinContext context() {
  tools::BuiltinContext c;
  c.workspace_root = tree().root().string();
  c.resolve_path = [](const std::string& path, bool) {
    return std::expected<std::string, std::string>(path);
  };
  return c;
}

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::set<std::string> run_search_tool() {
  auto out = tools::search_files_tool({{"query", "needle"}}, context());
  if (!out) std::abort();
  return lines_of(*out);
}

std::set<std::string> run_glob_tool() {
  auto out = tools::glob_tool({{"pattern", "*.rs"}}, context());
  if (!out) std::abort();
  std::set<std::string> files;
  const auto result = nlohmann::json::parse(*out);
  for (const auto& file : result["files"]) files.insert(file);
  return files;
}

std::set<std::string> run_program(const std::string& program, std::vector<std::string> args) {
  platform::ProcessRequest request;
  request.program = program;
  request.args = std::move(args);
  request.stdout_limit = 64 * 1024 * 1024;
  auto run = platform::run_process(request);
  if (!run || run->exit_code != 0) std::abort();
  return lines_of(run->stdout);
}

// fd searches with a thread per core by default; on a busy machine one thread is the fairer
// comparison, so both are measured.
std::set<std::string> fd_search() {
  return run_program("fdfind", {"--ignore-case", "needle", tree().root().string()});
}
std::set<std::string> fd1_search() {
  return run_program("fdfind", {"-j", "1", "--ignore-case", "needle", tree().root().string()});
}
std::set<std::string> find_search() {
  return run_program("find", {tree().root().string(), "-iname", "*needle*"});
}
std::set<std::string> fd_glob() {
  return run_program("fdfind", {"--glob", "*.rs", tree().root().string()});
}
std::set<std::string> fd1_glob() {
  return run_program("fdfind", {"-j", "1", "--glob", "*.rs", tree().root().string()});
}
std::set<std::string> find_glob() {
  return run_program("find", {tree().root().string(), "-name", "*.rs"});
}

// All must agree, or the ratios compare different work.
void check_same(const std::vector<std::set<std::string>>& results) {
  bool same = results.front().size() == 100000 / kNeedleEvery;
  for (const auto& r : results) same = same && r == results.front();
  if (same) return;
  for (const auto& r : results) std::fprintf(stderr, "results differ: %zu paths\n", r.size());
  std::exit(1);
}

using Finder = std::set<std::string> (*)();

void ratio_run(benchmark::State& state, Finder tool, Finder fd, Finder fd1, Finder find) {
  const Finder finders[] = {tool, fd, fd1, find};
  std::vector<std::set<std::string>> results;
  for (auto finder : finders) results.push_back(finder());
  check_same(results);
  Clock::duration spent[4]{};
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      auto t0 = Clock::now();
      benchmark::DoNotOptimize(finders[i]());
      spent[i] += Clock::now() - t0;
    }
  }
  const auto per = [&](int i) {
    return std::chrono::duration<double, std::milli>(spent[i]).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["tool_ms"] = per(0);
  state.counters["fdfind_ms"] = per(1);
  state.counters["fdfind_j1_ms"] = per(2);
  state.counters["find_ms"] = per(3);
  state.counters["tool_over_fdfind"] = per(0) / per(1);
  state.counters["tool_over_fdfind_j1"] = per(0) / per(2);
  state.counters["tool_over_find"] = per(0) / per(3);
}

void BM_SearchFilesVsFdfindAndFind(benchmark::State& state) {
  ratio_run(state, run_search_tool, fd_search, fd1_search, find_search);
}

void BM_GlobVsFdfindAndFind(benchmark::State& state) {
  ratio_run(state, run_glob_tool, fd_glob, fd1_glob, find_glob);
}

BENCHMARK(BM_SearchFilesVsFdfindAndFind)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GlobVsFdfindAndFind)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
