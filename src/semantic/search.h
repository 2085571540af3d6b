#pragma once
// Ranking an index's symbols against a query (token matches and hashing-vector cosine), the
// symbols related to one symbol, and an index's statistics.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/records.h"

namespace zelk::semantic {

struct SemanticHit {
  std::string mode;  // "token", "hybrid" or "embedding"
  SymbolRecord symbol;
  std::string snippet;
  double score = 0;  // 0.6 x token + 0.4 x embedding
  double token_score = 0;
  double embedding_score = 0;
};

SemanticHit make_search_hit(const SymbolRecord& symbol, double token_score, double embedding_score);

// Best first, at most the limit (0 counts as 1, more than 100 as 100). Without `embeddings`
// an index with embeddings enabled embeds its symbols on the spot.
std::vector<SemanticHit> search_index(const SemanticIndexFile& index, std::string_view query,
                                      std::uint64_t limit,
                                      const EmbeddingFile* embeddings = nullptr);

// The symbols linked to the one named (by id or name) and its namesakes; a search when
// there are none.
std::vector<SemanticHit> related_symbols(const SemanticIndexFile& index, std::string_view symbol,
                                         std::uint64_t limit);

SemanticIndexStats semantic_index_stats(const SemanticIndexFile& index);

}  // namespace zelk::semantic
