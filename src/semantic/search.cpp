/*
 * Scores an index's symbols against a query and returns the best as hits. A search lowers the
 * query, gives each symbol a token score and, where vectors are in use, a cosine score, then
 * blends the two into a hit, sorts and cuts. Looking up related symbols follows the reference
 * edges of one symbol instead, and falls back to the search when it finds no target or no
 * relatives. The functions keep no state between calls and only read the index passed in.
 */
#include "semantic/search.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unordered_set>

#include "semantic/embedding.h"
#include "semantic/tokens.h"
#include "text/utf8.h"

namespace zelk::semantic {
namespace {

constexpr std::size_t kSnippetBytes = 120;
constexpr double kEmbeddingFloor = 0.22;
// Applied before the 0.6 weight, so tokens add at most 0.9 to a score and embeddings at most 0.4.
// An exact name that also matches in file, signature and one token reaches 1.7 and is cut to 1.5;
// without the cap, a query of many words would drown the embedding part.
constexpr double kTokenCap = 1.5;
// Related hits all score 0.6 x 0.8 = 0.48, so the stable sort leaves them in index order.
constexpr double kRelatedTokenScore = 0.8;

std::uint64_t clamp_limit(std::uint64_t limit) {
  return std::clamp<std::uint64_t>(limit, 1, 100);
}

std::string snippet_of(const SymbolRecord& symbol) {
  if (!symbol.signature) return symbol.name;
  const std::string& signature = *symbol.signature;
  if (signature.size() <= kSnippetBytes) return signature;
  // A two-byte character at bytes 119 and 120 moves the cut to 119, so the snippet doesn't end in
  // half a character. The three dots come on top of the 120 bytes.
  std::size_t cut = kSnippetBytes;
  // Back to the start of the character byte 120 falls in.
  while (cut > 0 && (static_cast<unsigned char>(signature[cut]) & 0xC0) == 0x80) --cut;
  return signature.substr(0, cut) + "...";
}

// Opposed vectors count as unrelated: a negative cosine becomes 0, which keeps the result within 0
// to 1. An all-zero or empty vector gives 0 rather than a division by zero.
double cosine(const Vector& a, const Vector& b) {
  double dot = 0;
  double aa = 0;
  double bb = 0;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    dot += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  if (aa == 0 || bb == 0) return 0;
  return std::max(0.0, std::clamp(dot / (std::sqrt(aa) * std::sqrt(bb)), -1.0, 1.0));
}

// The stored tokens, else those of the name, the file's last component and the signature.
std::vector<std::string> symbol_search_tokens(const SymbolRecord& symbol) {
  // Stored tokens are returned as they are, without lowering. The query's tokens are lower case
  // and compared exactly, so stored ones must be lower case to match.
  if (!symbol.search_tokens.empty()) return symbol.search_tokens;
  std::vector<std::string> tokens;
  const auto add = [&](std::string_view text) {
    const std::string lowered = lower_text(text);
    for (const auto token : identifier_tokens(lowered)) tokens.emplace_back(token);
  };
  add(symbol.name);
  const std::string leaf = std::filesystem::path(symbol.file).filename().string();
  if (text::is_valid_utf8(leaf)) add(leaf);
  if (symbol.signature) add(*symbol.signature);
  return tokens;
}

// Matches the whole query first, then its tokens one by one. For "parse" against parse_file in
// src/parse.cpp, with no signature or stored tokens: 0.75 for part of the name, 0.2 for the file,
// and 0.35 because the file name yields the exact token "parse", 1.3 in all. The token parse_file
// stays whole, as "_" doesn't split a run.
double token_score(const SymbolRecord& symbol, const std::string& q,
                   const std::vector<std::string_view>& query_tokens) {
  double t = 0;
  const std::string name = lower_text(symbol.name);
  if (name == q) {
    t = 1.0;
  } else if (name.find(q) != std::string::npos) {
    t = 0.75;
  }
  if (lower_text(symbol.file).find(q) != std::string::npos) t += 0.2;
  if (lower_text(symbol.signature.value_or("")).find(q) != std::string::npos) t += 0.15;
  if (query_tokens.empty()) return t;
  const auto tokens = symbol_search_tokens(symbol);
  for (const auto wanted : query_tokens) {
    if (std::find(tokens.begin(), tokens.end(), wanted) != tokens.end()) {
      t += 0.35;
    } else if (std::any_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
                 return token.find(wanted) != std::string::npos;
               })) {
      t += 0.15;
    }
  }
  return t;
}

void sort_and_cut(std::vector<SemanticHit>& hits, std::uint64_t limit) {
  std::stable_sort(hits.begin(), hits.end(),
                   [](const SemanticHit& a, const SemanticHit& b) { return a.score > b.score; });
  if (hits.size() > clamp_limit(limit)) hits.resize(clamp_limit(limit));
}

}  // namespace

// The mode tells which scores contributed: a token score of 0 makes it "embedding", whatever the
// other score is. Callers cap the token score themselves.
SemanticHit make_search_hit(const SymbolRecord& symbol, double token, double embedding) {
  SemanticHit hit;
  if (token <= 0) {
    hit.mode = "embedding";
  } else {
    hit.mode = embedding > 0 ? "hybrid" : "token";
  }
  hit.symbol = symbol;
  hit.snippet = snippet_of(symbol);
  hit.score = 0.6 * token + 0.4 * embedding;
  hit.token_score = token;
  hit.embedding_score = embedding;
  return hit;
}

std::vector<SemanticHit> search_index(const SemanticIndexFile& index, std::string_view query,
                                      std::uint64_t limit, const EmbeddingFile* embeddings) {
  const std::string q = lower_text(text::trim_whitespace(query));
  // An empty string is found in every name, so a blank query would otherwise list the whole index.
  if (q.empty()) return {};
  const auto query_tokens = identifier_tokens(q);
  const EmbeddingConfig config = default_embedding_config();
  std::optional<Vector> query_vector;
  // Set whenever `embeddings` is given, which the loop relies on when it dereferences the vector.
  if (embeddings || index.embedding_enabled) query_vector = embed_text(config, query);

  std::vector<SemanticHit> hits;
  for (const auto& symbol : index.symbols) {
    const double t = token_score(symbol, q, query_tokens);
    double e = 0;
    if (embeddings) {
      const auto found = embeddings->vectors.find(symbol.id);
      // cosine compares only the length both vectors share, so a stored vector of another size is
      // left at 0 instead of getting a score from a part of it. A symbol without a vector also
      // stays at 0.
      if (found != embeddings->vectors.end() && found->second.size() == query_vector->size()) {
        e = cosine(*query_vector, found->second);
      }
    } else if (query_vector) {
      e = cosine(*query_vector, embed_text(config, symbol_embedding_text(symbol)));
    }
    // A token match of any strength lists the symbol; the floor of 0.22 applies to those found by
    // embedding alone.
    if (t > 0 || e >= kEmbeddingFloor)
      hits.push_back(make_search_hit(symbol, std::min(t, kTokenCap), e));
  }
  sort_and_cut(hits, limit);
  return hits;
}

std::vector<SemanticHit> related_symbols(const SemanticIndexFile& index, std::string_view symbol,
                                         std::uint64_t limit) {
  const std::string key = lower_text(text::trim_whitespace(symbol));
  if (key.empty()) return {};
  const SymbolRecord* target = nullptr;
  // The first match in index order is taken, ignoring case. A name shared by several symbols
  // therefore picks the earliest, while an id can single out a later one.
  for (const auto& candidate : index.symbols) {
    if (lower_text(candidate.id) == key || lower_text(candidate.name) == key) {
      target = &candidate;
      break;
    }
  }
  if (!target) return search_index(index, symbol, limit);

  // Views into the index's own strings, which outlive this set. Edges count in both directions:
  // what the target refers to and what refers to it.
  std::unordered_set<std::string_view> related;
  for (const auto& edge : index.references) {
    if (edge.source_id == target->id) related.insert(edge.target_id);
    if (edge.target_id == target->id) related.insert(edge.source_id);
  }
  std::vector<SemanticHit> hits;
  for (const auto& candidate : index.symbols) {
    const bool namesake = candidate.name == target->name && candidate.id != target->id;
    if (related.contains(candidate.id) || namesake) {
      hits.push_back(make_search_hit(candidate, kRelatedTokenScore, 0));
    }
  }
  if (hits.empty()) return search_index(index, target->name, limit);
  sort_and_cut(hits, limit);
  return hits;
}

// The embedding count is derived from the symbol count and the enabled flag; no stored vectors are
// counted.
SemanticIndexStats semantic_index_stats(const SemanticIndexFile& index) {
  return {index.indexed_at, index.file_count, index.symbol_count,
          static_cast<std::uint32_t>(index.references.size()),
          index.embedding_enabled ? index.symbol_count : 0};
}

}  // namespace zelk::semantic
