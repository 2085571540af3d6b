#pragma once
// Symbols of a workspace folder: every source line that starts with a declaration keyword of
// its language becomes one record (no parser), and a second pass links symbols whose
// declaration line names another symbol.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/records.h"

namespace zelk::semantic {

struct ExtractConfig {
  std::vector<std::string> extensions;
  std::uint64_t max_file_bytes = 0;  // larger files are skipped; this size is still read
};

ExtractConfig default_extract_config();

// "rust", "typescript", ... or "unknown", from a file's extension (without the dot).
std::string_view language_for_extension(std::string_view extension);

struct LineSymbol {
  std::string name;
  SymbolKind kind = SymbolKind::Unknown;
};
// The symbol one trimmed line declares under its language's rules, if any.
std::optional<LineSymbol> symbol_on_line(std::string_view language, std::string_view trimmed);

// Walks `root` and scans every source file the configuration admits. A root that does not
// exist gives an empty index; a file that cannot be read (or is not UTF-8) fails the whole
// extraction with the reading error's text.
std::expected<SemanticIndexFile, std::string> extract_symbols(
    const ExtractConfig& config, const std::string& root, const std::string& workspace_id,
    const std::vector<std::string>& focus_paths);

// Replaces the index's references with an edge from every symbol to each other symbol whose
// name (case-insensitively, as a whole token) its signature mentions.
void build_reference_edges(SemanticIndexFile& index);

}  // namespace zelk::semantic
