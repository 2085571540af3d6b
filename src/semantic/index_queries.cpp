// The commands that read an index: status, search and related symbols.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "platform/regular_file.h"
#include "semantic/embedding.h"
#include "semantic/handlers.h"
#include "semantic/index_files.h"
#include "semantic/search.h"

namespace zelk::semantic {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Each command resolves the workspace root, obtains that root's index and turns the result into a
// JSON answer. Search and related go through load_semantic_index, which can start a build, while
// status stops at memory and disk and says so when neither holds an index. The runtime keeps the
// loaded records by root, so a record read for one command serves the next. Search also needs
// embeddings, taken from the runtime, their file or a fresh computation; related works from the
// index alone.
constexpr std::uint64_t kDefaultLimit = 20;
constexpr std::string_view kNoIndexNote =
    "No index yet — run semantic_index_build or /index rebuild";
// Index files are ours and far below this; a larger one is not read into memory whole.
constexpr std::size_t kMaxIndexFileBytes = std::size_t{1} << 30;

// The error_code form does not throw: a path that cannot be examined counts as absent, just like
// one that is not there.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The cap is 1 << 30, or 1,073,741,824 bytes. Of a platform error only the message is kept, as the
// callers wrap it in their own error type or drop it.
std::expected<std::string, std::string> read_whole(const fs::path& path) {
  auto read = platform::read_regular_file_head(path, kMaxIndexFileBytes);
  if (!read) return std::unexpected(read.error().message);
  return std::move(read->bytes);
}

protocol::Result<IndexPtr> read_index(const fs::path& path) {
  auto text = read_whole(path);
  if (!text) return std::unexpected(protocol::Error(text.error()));
  auto index = read_semantic_index_file(*text);
  if (!index) return std::unexpected(protocol::Error("parse index: " + index.error()));
  return std::make_shared<const SemanticIndexFile>(std::move(*index));
}

// Unlike read_index, every failure here becomes null without a message: vectors can be computed
// again from the symbols, so a missing or damaged file need not fail a command.
EmbeddingsPtr read_embeddings(const fs::path& path) {
  if (!file_exists(path)) return nullptr;
  auto text = read_whole(path);
  if (!text) return nullptr;
  auto embeddings = read_embedding_file(*text);
  if (!embeddings) return nullptr;
  return std::make_shared<const EmbeddingFile>(std::move(*embeddings));
}

// `key` whenever present: a non-negative integer, else the default.
std::uint64_t limit_under(const Json* value) {
  // No upper bound is applied here: 5000 is passed on as 5000, and -1 becomes 20.
  return json::value_as_u64(value).value_or(kDefaultLimit);
}

// Rows keep the order of the hits. Starting from Json::array() makes an empty result [] rather
// than null, and a symbol without a signature still gets the key, with null, so all rows have the
// same keys.
Json hit_rows(const std::vector<SemanticHit>& hits) {
  Json rows = Json::array();
  for (const auto& hit : hits) {
    const SymbolRecord& s = hit.symbol;
    rows.push_back({{"embedding_score", hit.embedding_score},
                    {"excerpt", hit.snippet},
                    {"file", s.file},
                    {"id", s.id},
                    {"kind", symbol_kind_label(s.kind)},
                    {"line", s.line},
                    {"match_kind", hit.mode},
                    {"name", s.name},
                    {"score", hit.score},
                    {"signature", s.signature ? Json(*s.signature) : Json(nullptr)},
                    {"token_score", hit.token_score}});
  }
  return rows;
}

// With `look` false the file is not probed and on_disk is false. Status passes false when there is
// no index, so an embeddings file left without its index is not reported.
Json status_embedding(const fs::path& embed_path, bool look) {
  const auto config = default_embedding_config();
  return {{"available", config.normalize},
          {"enabled", true},
          {"mode", config.model},
          {"on_disk", look && file_exists(embed_path)}};
}

}  // namespace

protocol::Result<IndexPtr> load_semantic_index(core::CoreService& core, SemanticRuntime& runtime,
                                               const std::string& root) {
  // Memory comes first, so a file changed on disk is not noticed while the root has a cached
  // index.
  if (auto cached = runtime.cached_index(root)) return cached;
  const fs::path path = semantic_index_path(runtime.data_dir(), root);
  if (!file_exists(path)) {
    // Only the root is passed, so the build runs with an empty focus list. Its answer is JSON, not
    // the record, which is why the index is then fetched from the cache that the build fills as
    // its last step.
    auto built = build_semantic_index(core, runtime, Json{{"workspace_root", root}});
    if (!built) return std::unexpected(built.error());
    if (auto cached = runtime.cached_index(root)) return cached;
    return std::unexpected(protocol::Error::internal("index build produced no cache"));
  }
  auto index = read_index(path);
  // A file that exists but cannot be read or parsed ends in an error; only an absent file leads to
  // a build.
  if (!index) return index;
  runtime.store_index(root, *index);
  return index;
}

protocol::Answer report_semantic_index_status(core::CoreService& core, SemanticRuntime& runtime,
                                              const Json& args) {
  auto root = resolve_semantic_root(core, args);
  if (!root) return std::unexpected(root.error());
  const fs::path index_path = semantic_index_path(runtime.data_dir(), *root);
  const fs::path embed_path = semantic_embed_path(runtime.data_dir(), *root);
  IndexPtr index = runtime.cached_index(*root);
  // Checked even when the index is cached, so the answer can show in_memory true with on_disk
  // false after the file was removed.
  bool on_disk = file_exists(index_path);
  if (!index) {
    if (!on_disk) {
      // Having no index is a normal answer with ok false and a note, not an error.
      return Json{{"embedding", status_embedding(embed_path, false)},
                  {"in_memory", false},
                  {"note", kNoIndexNote},
                  {"ok", false},
                  {"on_disk", false},
                  {"path", index_path.string()},
                  {"workspace_root", *root}};
    }
    auto loaded = read_index(index_path);
    if (!loaded) return std::unexpected(loaded.error());
    index = *loaded;
    runtime.store_index(*root, index);
    // Embeddings are loaded along with the index only on this path. A null is not stored, which
    // leaves a later search to find or compute them.
    if (auto embeddings = read_embeddings(embed_path)) runtime.store_embeddings(*root, embeddings);
    on_disk = true;
  }
  return Json{{"embedding", status_embedding(embed_path, true)},
              {"in_memory", true},
              {"ok", true},
              {"on_disk", on_disk},
              {"path", index_path.string()},
              {"snapshot", write_semantic_index_stats(semantic_index_stats(*index))},
              {"workspace_root", *root}};
}

protocol::Answer run_semantic_search(core::CoreService& core, SemanticRuntime& runtime,
                                     const Json& args) {
  auto root = resolve_semantic_root(core, args);
  if (!root) return std::unexpected(root.error());
  const auto query = json::arg_string_any(args, {"query", "q", "input", "search"});
  // Tested before the index is loaded, so a request without a query cannot set off a build.
  if (!query) return std::unexpected(protocol::Error::invalid_argument("query required"));
  // A present limit wins even when unusable: limit -1 with max_results 5 gives 20, not 5.
  const Json* limit_value = json::member(args, "limit");
  const std::uint64_t limit =
      limit_under(limit_value ? limit_value : json::member(args, "max_results"));

  auto index = load_semantic_index(core, runtime, *root);
  if (!index) return std::unexpected(index.error());
  const IndexPtr& found = *index;
  // The first callback may answer null, the second always makes a record, and embeddings->model
  // below relies on getting one. Both capture locals by reference, so they must not be kept beyond
  // this call.
  const EmbeddingsPtr embeddings = runtime.embeddings_for(
      *root, [&] { return read_embeddings(semantic_embed_path(runtime.data_dir(), *root)); },
      [&] {
        auto computed = std::make_shared<EmbeddingFile>(
            embed_symbols(default_embedding_config(), found->symbols));
        // embed_symbols receives only the configuration and the symbols, so the workspace id has
        // to be filled in from the index.
        computed->workspace_id = found->workspace_id;
        return EmbeddingsPtr(std::move(computed));
      });

  const auto hits = search_index(*found, *query, limit, embeddings.get());
  // The mode is judged by the returned hits, not by whether embeddings exist: scores 0 and 0.4
  // give "hybrid", while no hits at all give "token".
  const bool hybrid = std::any_of(hits.begin(), hits.end(),
                                  [](const SemanticHit& hit) { return hit.embedding_score > 0; });
  return Json{{"count", hits.size()},
              {"embedding_model", embeddings->model},
              {"hits", hit_rows(hits)},
              {"mode", hybrid ? "hybrid" : "token"},
              {"ok", true},
              {"query", *query},
              {"snapshot", write_semantic_index_stats(semantic_index_stats(*found))},
              {"workspace_root", *root}};
}

protocol::Answer run_semantic_related(core::CoreService& core, SemanticRuntime& runtime,
                                      const Json& args) {
  auto root = resolve_semantic_root(core, args);
  if (!root) return std::unexpected(root.error());
  const auto name = json::arg_string_any(args, {"name", "id", "symbol", "query", "input"});
  if (!name) return std::unexpected(protocol::Error::invalid_argument("name required"));
  const std::uint64_t limit = limit_under(json::member(args, "limit"));
  auto index = load_semantic_index(core, runtime, *root);
  if (!index) return std::unexpected(index.error());
  // The first star opens the result, the second the shared pointer.
  const auto hits = related_symbols(**index, *name, limit);
  return Json{{"count", hits.size()},
              {"hits", hit_rows(hits)},
              {"name", *name},
              {"ok", true},
              {"workspace_root", *root}};
}

}  // namespace zelk::semantic
