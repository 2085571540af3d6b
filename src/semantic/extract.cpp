/*
 * Collects symbols by walking a folder tree and testing each line of the admitted files, then
 * links them in a separate pass. One Scan passes through the recursion and gathers the index; a
 * false return unwinds every level and carries the failure text out. Edges can be built only after
 * extraction, since they are drawn from the finished symbol list.
 */
#include "semantic/extract.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "platform/regular_file.h"
#include "runtime/files.h"
#include "semantic/tokens.h"
#include "services/path_policy.h"
#include "text/rfc3339.h"
#include "text/utf8.h"

namespace zelk::semantic {
namespace {

namespace fs = std::filesystem;

// Holds references to the caller's configuration, focus list and index, which must outlive the
// walk. `failure` must be set wherever false is returned, because the caller dereferences it
// unchecked.
struct Scan {
  fs::path fence;  // the canonical root: a link to a file outside it is not read
  const ExtractConfig& config;
  const std::vector<std::string>& focus_paths;
  SemanticIndexFile& index;
  std::optional<std::string> failure;
};

// The standard library sees no extension in a name such as ".rs", so such a file gives an empty
// string.
std::string extension_of(const fs::path& path) {
  const std::string ext = path.filename().extension().string();
  return ext.empty() ? std::string() : ext.substr(1);
}

bool in_focus(const std::vector<std::string>& focus, std::string_view path) {
  // An empty focus list admits every file.
  if (focus.empty()) return true;
  // A plain text prefix of the path as walked, which begins with the root as it was given: under
  // root "/w" an entry has to read "/w/src", not "src".
  return std::any_of(focus.begin(), focus.end(),
                     [&](const std::string& f) { return path.starts_with(f); });
}

void scan_lines(std::string_view text, std::string_view language, const std::string& file,
                std::vector<SymbolRecord>& out) {
  std::uint32_t number = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    // A final line feed ends the last line; nothing follows it.
    if (last && start == text.size() && start != 0) break;
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    ++number;
    const std::string_view trimmed = text::trim_whitespace(line);
    if (auto symbol = symbol_on_line(language, trimmed)) {
      SymbolRecord record;
      // The line number keeps equal names in one file apart. The id must be built before the name
      // is moved out below.
      record.id = file + ":" + symbol->name + ":" + std::to_string(number);
      record.name = std::move(symbol->name);
      record.kind = symbol->kind;
      record.file = file;
      record.line = number;
      record.signature = std::string(trimmed);
      record.language = std::string(language);
      out.push_back(std::move(record));
    }
    if (last) break;
    start = end + 1;
  }
}

// One candidate file; false ends the walk with scan.failure set.
bool scan_file(Scan& scan, const fs::path& path) {
  const std::string extension = extension_of(path);
  const auto& wanted = scan.config.extensions;
  // Comes first, so that a file of another kind, such as an image, cannot fail the extraction by
  // its size lookup or its bytes.
  if (std::find(wanted.begin(), wanted.end(), extension) == wanted.end()) return true;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) {
    scan.failure = runtime::os_error_text(ec.value());
    return false;
  }
  if (size > scan.config.max_file_bytes) return true;
  // File names may hold bytes that are not UTF-8; the index stores text, while the file is still
  // opened by its real path.
  const std::string file = text::decode_utf8_lossy(path.native());
  if (!in_focus(scan.focus_paths, file)) return true;
  auto read = platform::read_regular_file_head(path, scan.config.max_file_bytes);
  if (!read) {
    scan.failure = read.error().message;
    return false;
  }
  if (!text::is_valid_utf8(read->bytes)) {
    scan.failure = "stream did not contain valid UTF-8";
    return false;
  }
  // Counts files read, also those in which no symbol is found.
  ++scan.index.file_count;
  scan_lines(read->bytes, language_for_extension(extension), file, scan.index.symbols);
  return true;
}

// Whether a link leads to a file inside the root.
bool leads_inside(const Scan& scan, const fs::path& link) {
  auto target = services::canonicalize_path(link);
  // The fence is empty when the root has no canonical path; then no link is accepted.
  return target && !scan.fence.empty() && services::is_under_root(*target, scan.fence);
}

// Depth first in listing order; links to folders are not followed, links to files only
// inside the root, unreadable folders are passed over.
bool walk_folder(Scan& scan, const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return true;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // A listing error ends only this folder; what was already scanned stays in the index.
    if (ec) return true;
    const fs::path path = it->path();
    std::error_code link_ec;
    // Looks at the link itself, so a linked folder is not taken for a folder and the recursion
    // cannot run in circles through links.
    const auto own = fs::symlink_status(path, link_ec);
    if (!link_ec && fs::is_directory(own)) {
      if (!walk_folder(scan, path)) return false;
      continue;
    }
    std::error_code file_ec;
    // This status follows links: broken ones and those leading to folders drop out here, and a
    // link to a file goes on to the fence check.
    if (!fs::is_regular_file(fs::status(path, file_ec)) || file_ec) continue;
    if (!link_ec && fs::is_symlink(own) && !leads_inside(scan, path)) continue;
    if (!scan_file(scan, path)) return false;
  }
  return true;
}

}  // namespace

ExtractConfig default_extract_config() {
  return {{"rs", "ts", "tsx", "js", "jsx", "py", "go", "java", "c", "cpp", "h", "hpp", "cs",
           "swift", "kt", "svelte", "vue"},
          2 * 1024 * 1024};
}

std::expected<SemanticIndexFile, std::string> extract_symbols(
    const ExtractConfig& config, const std::string& root, const std::string& workspace_id,
    const std::vector<std::string>& focus_paths) {
  SemanticIndexFile index;
  index.workspace_id = workspace_id;
  index.directory = text::decode_utf8_lossy(root);
  index.indexed_at = text::format_rfc3339(text::now_utc());
  index.focus_paths = focus_paths;
  // A root that cannot be resolved gives an empty fence instead of an error; the walk then finds
  // nothing to list.
  Scan scan{services::canonicalize_path(root).value_or(fs::path()), config, focus_paths, index,
            std::nullopt};
  // On failure the partly filled index is dropped with this return.
  if (!walk_folder(scan, fs::path(root))) return std::unexpected(std::move(*scan.failure));
  index.symbol_count = static_cast<std::uint32_t>(index.symbols.size());
  return index;
}

// Looks up each token of a signature in a map from lowercased names to symbol ids. Symbols that
// share a name each get an edge, and a token that occurs twice in a signature adds its edges
// twice.
void build_reference_edges(SemanticIndexFile& index) {
  // Points at the ids inside `index.symbols`, so that list must not change while the map is in
  // use.
  std::unordered_map<std::string, std::vector<const std::string*>> by_name;
  for (const auto& symbol : index.symbols) by_name[lower_text(symbol.name)].push_back(&symbol.id);
  std::vector<ReferenceEdge> edges;
  for (const auto& symbol : index.symbols) {
    if (!symbol.signature) continue;
    const std::string lowered = lower_text(*symbol.signature);
    for (const auto token : identifier_tokens(lowered)) {
      const auto found = by_name.find(std::string(token));
      if (found == by_name.end()) continue;
      for (const std::string* target : found->second) {
        // A declaration line usually contains its own name; comparing ids drops that edge but
        // keeps one to a namesake elsewhere.
        if (*target == symbol.id) continue;
        edges.push_back({symbol.id, *target, "reference", symbol.file, symbol.line});
      }
    }
  }
  index.references = std::move(edges);
}

}  // namespace zelk::semantic
