#pragma once
// The records of a workspace's semantic index: its symbols, the references between them,
// the vectors of the embedding file and the statistics commands report.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelk::semantic {

enum class SymbolKind {
  Function,
  Method,
  Class,
  Struct,
  Enum,
  Trait,
  Interface,
  Type,
  Module,
  Variable,
  Constant,
  Macro,
  Unknown,
};

// The capitalised names the index file holds, in enumeration order.
inline constexpr std::array<std::string_view, 13> kSymbolKindNames = {
    "Function", "Method", "Class",    "Struct",   "Enum",  "Trait",   "Interface",
    "Type",     "Module", "Variable", "Constant", "Macro", "Unknown",
};

std::string_view symbol_kind_name(SymbolKind kind);
// The lower-case label of embedded texts and of the hit rows ("function", ...).
std::string_view symbol_kind_label(SymbolKind kind);

struct SymbolRecord {
  std::string id;  // "<file>:<name>:<line>"
  std::string name;
  SymbolKind kind = SymbolKind::Unknown;
  std::string file;
  std::uint32_t line = 0;
  std::optional<std::string> signature;
  std::optional<std::string> language;
  std::vector<std::string> search_tokens;
};

struct ReferenceEdge {
  std::string source_id;
  std::string target_id;
  std::string kind;  // "reference"
  std::string file;
  std::uint32_t line = 0;
};

struct SemanticIndexFile {
  std::uint32_t schema_version = 1;
  std::string workspace_id;
  std::string directory;
  std::string indexed_at;
  std::uint32_t file_count = 0;
  std::uint32_t symbol_count = 0;
  std::vector<SymbolRecord> symbols;
  std::vector<std::string> focus_paths;
  std::vector<ReferenceEdge> references;
  std::optional<std::string> embedding_model;
  bool embedding_enabled = false;
  std::optional<std::string> content_fingerprint;
  std::optional<std::string> focus_fingerprint;
};

using Vector = std::vector<float>;

struct EmbeddingFile {
  std::uint32_t schema_version = 1;
  std::string workspace_id;
  std::string model;
  std::uint32_t dimension = 0;
  std::unordered_map<std::string, Vector> vectors;  // by symbol id
};

struct SemanticIndexStats {
  std::string indexed_at;
  std::uint32_t file_count = 0;
  std::uint32_t symbol_count = 0;
  std::uint32_t reference_count = 0;
  std::uint32_t embedding_count = 0;
};

}  // namespace zelk::semantic
