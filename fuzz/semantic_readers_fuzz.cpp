// libFuzzer target for the semantic index's readers (built by scripts/fuzz): the index and
// embedding files, and the symbol scan of a source file. A file read whole is written and read
// back to the same records; a refused file names the place of the fault; the symbols scanned
// from a source file lie on its lines, and the index made of them reads back as written.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fail.h"
#include "semantic/extract.h"
#include "semantic/index_files.h"
#include "text/utf8.h"

namespace {

namespace fs = std::filesystem;
namespace semantic = zelk::semantic;

fs::path folder;

using zelk::fuzzing::fail;

void check_refusal(const char* what, const std::string& error) {
  if (error.find(" at line ") == std::string::npos || error.find(" column ") == std::string::npos) {
    fail(what, error);
  }
}

// Written, read and written again, the index file is the same text.
void check_index_round_trip(const semantic::SemanticIndexFile& index) {
  const std::string written = semantic::write_semantic_index_file(index);
  auto again = semantic::read_semantic_index_file(written);
  if (!again) fail("written index refused", again.error() + "\n" + written);
  if (semantic::write_semantic_index_file(*again) != written) fail("index round trip", written);
}

void check_files(std::string_view text) {
  if (auto index = semantic::read_semantic_index_file(text)) {
    check_index_round_trip(*index);
  } else {
    check_refusal("index", index.error());
  }

  auto embeddings = semantic::read_embedding_file(text);
  if (!embeddings) {
    check_refusal("embeddings", embeddings.error());
    return;
  }
  const std::string written = semantic::write_embedding_file(*embeddings);
  auto again = semantic::read_embedding_file(written);
  if (!again) fail("written embeddings refused", again.error() + "\n" + written);
  if (again->schema_version != embeddings->schema_version ||
      again->workspace_id != embeddings->workspace_id || again->model != embeddings->model ||
      again->dimension != embeddings->dimension || again->vectors != embeddings->vectors) {
    fail("embeddings round trip", written);
  }
}

constexpr const char* kExtensions[] = {"rs", "ts",    "tsx", "js",     "jsx", "py",
                                       "go", "java",  "c",   "cpp",    "h",   "hpp",
                                       "cs", "swift", "kt",  "svelte", "vue"};

void check_extract(std::string_view text, std::uint8_t pick) {
  const fs::path root = folder / "root";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root, ignored);
  const std::string name = std::string("source.") + kExtensions[pick % std::size(kExtensions)];
  {
    std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  auto index =
      semantic::extract_symbols(semantic::default_extract_config(), root.string(), "ws", {});
  if (!index) {
    if (zelk::text::is_valid_utf8(text)) fail("valid source refused", index.error());
    return;
  }
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  for (const auto& symbol : index->symbols) {
    // A name may come out empty ("fn [x]"); the line is one of the file's.
    if (symbol.line == 0 || symbol.line > lines) fail("symbol", symbol.id);
    if (!symbol.signature || symbol.signature->find('\n') != std::string::npos) {
      fail("signature", symbol.id);
    }
  }
  semantic::build_reference_edges(*index);
  for (const auto& edge : index->references) {
    if (edge.source_id == edge.target_id) fail("edge to itself", edge.source_id);
  }
  check_index_round_trip(*index);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char made[] = "/tmp/zelk-fuzz-semantic-XXXXXX";
  if (mkdtemp(made) == nullptr) std::abort();
  folder = made;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_files(text);
  check_extract(text, size == 0 ? 0 : data[0]);
  return 0;
}
