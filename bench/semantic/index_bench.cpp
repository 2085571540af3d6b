// The semantic index through the whole program on a generated tree of 3,000 source files in
// five languages, beside the text searches a user would reach for instead, in the same run:
// semantic_index_build against rg and grep -E with one pattern of the declaration prefixes,
// and semantic_search on the built index against rg -i for the same word. The figures to
// watch are the ratios of wall times.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bench_host.h"
#include "support/command_run.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"
#include "support/ratio_line.h"

namespace fs = std::filesystem;

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_since;

namespace {

constexpr int kFilesPerLanguage = 600;
constexpr int kBuildRounds = 3;
constexpr int kSearchRounds = 15;
constexpr const char* kDeclarations =
    "^\\s*(pub fn |fn |pub struct |struct |def |async def |class |func |type |"
    "export function |function |interface |export const |const |enum |trait |mod )";

// About forty lines a file, a handful of them declarations, the rest ordinary code.
std::string source_of(std::string_view ext, int n) {
  const std::string id = std::to_string(n);
  std::string body;
  for (int i = 0; i < 30; ++i)
    body += "    value_" + std::to_string(i) + " = compute(value, " + id + ");\n";
  if (ext == "rs") {
    return "pub struct Record" + id + " {}\n\npub fn parse_record_" + id +
           "(input: &str) -> Record" + id + " {\n" + body + "}\n\nfn render_" + id + "() {}\n";
  }
  if (ext == "py") {
    return "class Handler" + id + ":\n    def parse_request_" + id + "(self, raw):\n" + body +
           "\nasync def fetch_" + id + "(url):\n    pass\n";
  }
  if (ext == "ts") {
    return "export function parseRoute" + id + "(path: string) {\n" + body + "}\n" +
           "interface Route" + id + " {}\nlet load" + id + " = () => 1\n";
  }
  if (ext == "go") {
    return "package main\n\ntype Server" + id + " struct {\n}\n\nfunc ParseConfig" + id +
           "(s string) error {\n" + body + "}\nfunc (s *Server" + id + ") Serve() {}\n";
  }
  return "struct node" + id + " {\n};\n\nint parse_node_" + id + "(const char* s) {\n" + body +
         "}\n";
}

void generate_tree(const fs::path& root) {
  for (std::string_view ext : {"rs", "py", "ts", "go", "c"}) {
    for (int i = 0; i < kFilesPerLanguage; ++i) {
      const fs::path dir = root / std::string(ext) / ("pkg" + std::to_string(i / 50));
      fs::create_directories(dir);
      std::ofstream(dir / ("file" + std::to_string(i) + "." + std::string(ext)))
          << source_of(ext, i);
    }
  }
}

bool have(const char* program) {
  return zelk::testing::run_command({"sh", "-c", std::string("command -v ") + program}, ".")
             .exit_code == 0;
}

double median_run_ms(const std::vector<std::string>& argv, const fs::path& cwd, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const auto result = zelk::testing::run_command(argv, cwd);
    times.push_back(ms_since(start));
    if (result.exit_code != 0) {
      std::fprintf(stderr, "%s exited %d\n", argv[0].c_str(), result.exit_code);
      std::exit(1);
    }
  }
  return median(times);
}

}  // namespace

int main() {
  zelk::testing::TempFolder folder;
  const fs::path tree = folder.path() / "tree";
  generate_tree(tree);

  zelk::testing::HostProcess host(zelk::bench::host_options_in(folder.path()));
  const nlohmann::json root = {{"workspace_root", tree.string()}};
  std::vector<double> builds;
  nlohmann::json built;
  for (int i = 0; i < kBuildRounds; ++i) {
    const auto start = Clock::now();
    built = zelk::bench::must(host, "semantic_index_build", root);
    builds.push_back(ms_since(start));
  }
  nlohmann::json search_args = root;
  search_args["query"] = "parse";
  std::vector<double> searches;
  for (int i = 0; i < kSearchRounds; ++i) {
    const auto start = Clock::now();
    const auto found = zelk::bench::must(host, "semantic_search", search_args);
    searches.push_back(ms_since(start));
    if (found["count"] != 20) {
      std::fprintf(stderr, "unexpected search answer %s\n", found.dump().substr(0, 300).c_str());
      return 1;
    }
  }
  zelk::bench::stop(host);

  const double build_ms = median(builds);
  const double search_ms = median(searches);
  std::printf("semantic_index_build_3k_files_ms %.1f\n", build_ms);
  std::printf("semantic_index_build_3k_symbols %d\n", built["snapshot"]["symbol_count"].get<int>());
  std::printf("semantic_search_3k_files_ms %.2f\n", search_ms);

  const double grep_ms =
      median_run_ms({"grep", "-rnE", kDeclarations, tree.string()}, tree, kBuildRounds);
  std::printf("grep_declarations_3k_files_ms %.1f\n", grep_ms);
  zelk::bench::print_ratio("semantic_index_build_to_grep_ratio", {"index", build_ms}, {"grep", grep_ms});
  if (!have("rg")) {
    std::printf("ripgrep not installed: rg figures skipped\n");
    return 0;
  }
  const double rg_ms = median_run_ms(
      {"rg", "--no-ignore", "--hidden", "-n", kDeclarations, tree.string()}, tree, kBuildRounds);
  const double rg_word_ms =
      median_run_ms({"rg", "-n", "-i", "parse", tree.string()}, tree, kSearchRounds);
  std::printf("rg_declarations_3k_files_ms %.1f\n", rg_ms);
  zelk::bench::print_ratio("semantic_index_build_to_rg_ratio", {"index", build_ms}, {"rg", rg_ms});
  std::printf("rg_word_3k_files_ms %.2f\n", rg_word_ms);
  zelk::bench::print_ratio("semantic_search_to_rg_word_ratio", {"search", search_ms}, {"rg", rg_word_ms});
  return 0;
}
