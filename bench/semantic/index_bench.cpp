// The semantic index through the whole program on a generated tree of 3,000 source files in
// five languages, beside the text searches a user would reach for instead, in the same run:
// semantic_index_build against rg and grep -E with one pattern of the declaration prefixes,
// and semantic_search on the built index against rg -i for the same word. The figures to
// watch are the ratios of wall times.
// The build is also taken apart in this process: scan and extract (with the links and the
// vectors), then the writing of both files, beside the least that writing can cost (the same
// bytes in one write and one sync per file); the whole command is compared with that floor.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "semantic/embedding.h"
#include "semantic/extract.h"
#include "semantic/index_files.h"
#include "support/bench_host.h"
#include "support/command_run.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/ratio_line.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_since;

namespace {

constexpr int kFilesPerLanguage = 600;
constexpr int kBuildRounds = 7;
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

// The least a file of these bytes costs: a new file, one write per mebibyte, one sync.
class FloorFile {
 public:
  explicit FloorFile(const fs::path& path) {
    fs::remove(path);
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) std::exit(1);
    buffer_.resize(kChunk + 4096);
  }
  ~FloorFile() {
    flush();
    if (::fsync(fd_) != 0) std::exit(1);
    ::close(fd_);
  }
  void add(std::string_view text) {
    if (text.size() > kChunk) {
      flush();
      write_all(text);
      return;
    }
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
    if (used_ >= kChunk) flush();
  }
  void add_float(float v) {
    char* at = buffer_.data() + used_;
    char* end = std::to_chars(at, at + 32, v).ptr;
    if (std::memchr(at, '.', end - at) == nullptr && std::memchr(at, 'e', end - at) == nullptr) {
      *end++ = '.';
      *end++ = '0';
    }
    used_ += static_cast<std::size_t>(end - at);
  }
  void flush() {
    write_all({buffer_.data(), used_});
    used_ = 0;
  }

 private:
  void write_all(std::string_view bytes) {
    if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::exit(1);
    }
  }

  static constexpr std::size_t kChunk = 1 << 20;
  int fd_ = -1;
  std::string buffer_;
  std::size_t used_ = 0;
};

// The vectors' file as a writer that knows only this benchmark's data can write it: ids that
// need no escapes and finite values.
void floor_embedding_file(const fs::path& path, const zelk::semantic::EmbeddingFile& e) {
  FloorFile out(path);
  out.add("{\n  \"schema_version\": " + std::to_string(e.schema_version) +
          ",\n  \"workspace_id\": \"" + e.workspace_id + "\",\n  \"model\": \"" + e.model +
          "\",\n  \"dimension\": " + std::to_string(e.dimension) + ",\n  \"vectors\": {");
  bool first = true;
  for (const auto& [id, vector] : e.vectors) {
    out.add(first ? "\n    \"" : ",\n    \"");
    first = false;
    out.add(id);
    out.add("\": [");
    for (std::size_t i = 0; i < vector.size(); ++i) {
      out.add(i == 0 ? "\n      " : ",\n      ");
      out.add_float(vector[i]);
    }
    out.add(vector.empty() ? "]" : "\n    ]");
  }
  out.add(e.vectors.empty() ? "}\n}" : "\n  }\n}");
}

struct Phases {
  double extract = 0;  // scan, extract, link and embed
  double write = 0;    // both files as the build writes them
  double floor_write = 0;
};

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The build's phases in this process, in the order the command runs them.
Phases build_phases(const fs::path& tree, const fs::path& out) {
  namespace sem = zelk::semantic;
  Phases p;
  auto start = Clock::now();
  auto index = sem::extract_symbols(sem::default_extract_config(), tree.string(), "tree", {});
  if (!index) std::exit(1);
  sem::build_reference_edges(*index);
  const auto config = sem::default_embedding_config();
  auto embeddings = sem::embed_symbols(config, index->symbols);
  p.extract = ms_since(start);

  start = Clock::now();
  auto index_written = zelk::runtime::write_file_atomic_chunks(
      out / "index.json",
      [&](const zelk::runtime::ContentWriter& w) {
        return sem::write_semantic_index_file_to(*index, w);
      },
      0600);
  auto embed_written = zelk::runtime::write_file_atomic_chunks(
      out / "embed.json",
      [&](const zelk::runtime::ContentWriter& w) {
        return sem::write_embedding_file_to(embeddings, w);
      },
      0600);
  if (!index_written || !embed_written) std::exit(1);
  p.write = ms_since(start);

  // The index file's text is made before the clock starts: the floor is only its writing.
  const std::string index_text = sem::write_semantic_index_file(*index);
  start = Clock::now();
  {
    FloorFile floor_index(out / "floor-index.json");
    floor_index.add(index_text);
  }
  floor_embedding_file(out / "floor-embed.json", embeddings);
  p.floor_write = ms_since(start);
  if (file_text(out / "floor-embed.json") != file_text(out / "embed.json")) {
    std::fprintf(stderr, "the floor's vectors file differs from the build's\n");
    std::exit(1);
  }
  return p;
}

}  // namespace

int main() {
  zelk::testing::TempFolder folder;
  const fs::path tree = folder.path() / "tree";
  generate_tree(tree);

  zelk::testing::HostProcess host(zelk::bench::host_options_in(folder.path()));
  const nlohmann::json root = {{"workspace_root", tree.string()}};
  const fs::path phase_out = folder.path() / "phases";
  fs::create_directories(phase_out);
  // A build through the host and one taken apart here, in turn, so both meet the same state
  // of the disk (each writes about 35 MB and syncs it).
  std::vector<double> builds, extracts, writes, floors;
  nlohmann::json built;
  for (int i = 0; i < kBuildRounds; ++i) {
    const auto start = Clock::now();
    built = zelk::bench::must(host, "semantic_index_build", root);
    builds.push_back(ms_since(start));
    const Phases p = build_phases(tree, phase_out);
    extracts.push_back(p.extract);
    writes.push_back(p.write);
    floors.push_back(p.floor_write);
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
  const double extract_ms = median(extracts);
  const double write_ms = median(writes);
  const double floor_write_ms = median(floors);
  std::printf("semantic_build_phase_scan_extract_ms %.1f\n", extract_ms);
  std::printf("semantic_build_phase_write_files_ms %.1f\n", write_ms);
  std::printf("semantic_build_floor_write_files_ms %.1f\n", floor_write_ms);
  zelk::bench::print_ratio("semantic_build_write_to_floor_ratio", {"write", write_ms},
                           {"floor", floor_write_ms});
  zelk::bench::print_ratio("semantic_index_build_to_floor_ratio", {"index", build_ms},
                           {"floor", extract_ms + floor_write_ms});

  const double grep_ms =
      median_run_ms({"grep", "-rnE", kDeclarations, tree.string()}, tree, kBuildRounds);
  std::printf("grep_declarations_3k_files_ms %.1f\n", grep_ms);
  zelk::bench::print_ratio("semantic_index_build_to_grep_ratio", {"index", build_ms},
                           {"grep", grep_ms});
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
  zelk::bench::print_ratio("semantic_search_to_rg_word_ratio", {"search", search_ms},
                           {"rg", rg_word_ms});
  return 0;
}
