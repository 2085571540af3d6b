#pragma once
// Hashing vectors: the identifier tokens of a text and their three-character pieces, hashed
// into signed buckets and scaled to unit length. No model file, no collection statistics:
// a vector depends only on its text and the dimension.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/records.h"

namespace zelk::semantic {

inline constexpr std::string_view kEmbeddingModel = "hashing-tfidf-v1";

struct EmbeddingConfig {
  std::string model;
  std::uint64_t max_features = 0;  // at most this many symbols are embedded
  std::uint32_t dimension = 0;
  bool normalize = true;
};

EmbeddingConfig default_embedding_config();

std::uint64_t fnv1a_64(std::string_view bytes);

// "<name> <kind label> <signature> <file>".
std::string symbol_embedding_text(const SymbolRecord& symbol);

Vector embed_text(const EmbeddingConfig& config, std::string_view text);

// Vectors of the first `max_features` symbols, by id; `workspace_id` is left empty.
EmbeddingFile embed_symbols(const EmbeddingConfig& config,
                            const std::vector<SymbolRecord>& symbols);

}  // namespace zelk::semantic
