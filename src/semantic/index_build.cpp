// The build command: scan, link, embed, write both files, then cache both records.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "runtime/files.h"
#include "semantic/embedding.h"
#include "semantic/extract.h"
#include "semantic/handlers.h"
#include "semantic/index_files.h"
#include "semantic/search.h"
#include "text/rfc3339.h"

namespace zelk::semantic {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kBuildNote =
    "Token/symbol index + hashing embeddings (hashing-tfidf-v1). Hybrid semantic_search ready.";

// `focus` whenever it is present, whatever it holds; `focus_paths` only without it.
std::vector<std::string> focus_list(const Json& args) {
  const Json* value = json::member(args, "focus");
  if (!value) value = json::member(args, "focus_paths");
  std::vector<std::string> out;
  if (!value || !value->is_array()) return out;
  for (const auto& item : *value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// The root's last name ("demo" of /work/demo/), or "workspace" when it has none.
std::string workspace_name(std::string_view root) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= root.size()) {
    std::size_t end = root.find('/', start);
    if (end == std::string_view::npos) end = root.size();
    const std::string_view part = root.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last.empty() || last == "..") return "workspace";
  return std::string(last);
}

// Each write goes through its own temporary sibling, so builds of one root that run at once
// never mix their bytes; the last rename wins whole.
// The text is written as it is made: the vectors' file runs to tens of megabytes.
template <typename Record>
std::expected<void, std::string> write_index_file(
    const fs::path& path, const Record& record,
    bool (*write_text)(const Record&, const runtime::ContentWriter&)) {
  if (auto made = runtime::create_private_dirs(path.parent_path()); !made) {
    return std::unexpected(made.error());
  }
  return runtime::write_file_atomic_chunks(
      path, [&](const runtime::ContentWriter& write) { return write_text(record, write); }, 0600);
}

}  // namespace

protocol::Answer build_semantic_index(core::CoreService& core, SemanticRuntime& runtime,
                                      const Json& args) {
  auto root = resolve_semantic_root(core, args);
  if (!root) return std::unexpected(root.error());
  std::error_code ec;
  if (!fs::is_directory(fs::path(*root), ec)) {
    return std::unexpected(protocol::Error::not_found("not a directory: " + *root));
  }
  const std::string name = workspace_name(*root);
  auto extracted = extract_symbols(default_extract_config(), *root, name, focus_list(args));
  if (!extracted) return std::unexpected(protocol::Error(extracted.error()));
  auto index = std::make_shared<SemanticIndexFile>(std::move(*extracted));
  build_reference_edges(*index);
  index->indexed_at = text::format_rfc3339(text::now_utc());

  const EmbeddingConfig config = default_embedding_config();
  auto embeddings = std::make_shared<EmbeddingFile>(embed_symbols(config, index->symbols));
  embeddings->workspace_id = name;
  index->embedding_enabled = config.normalize;
  index->embedding_model = config.model;

  const fs::path index_path = semantic_index_path(runtime.data_dir(), *root);
  if (auto written = write_index_file(index_path, *index, write_semantic_index_file_to); !written) {
    return std::unexpected(protocol::Error(written.error()));
  }
  const fs::path embed_path = semantic_embed_path(runtime.data_dir(), *root);
  // The search recomputes lost embeddings, so a failed write here costs nothing lasting.
  (void)write_index_file(embed_path, *embeddings, write_embedding_file_to);

  const SemanticIndexStats stats = semantic_index_stats(*index);
  runtime.store_index(*root, std::move(index));
  runtime.store_embeddings(*root, std::move(embeddings));
  return Json{{"embedding",
               {{"available", config.normalize},
                {"dimension", config.dimension},
                {"enabled", true},
                {"mode", config.model},
                {"path", embed_path.string()}}},
              {"note", kBuildNote},
              {"ok", true},
              {"path", index_path.string()},
              {"snapshot", write_semantic_index_stats(stats)},
              {"workspace_root", *root}};
}

}  // namespace zelk::semantic
