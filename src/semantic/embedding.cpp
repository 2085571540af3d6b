/*
 * Turns text into a vector by lowercasing it, cutting it into tokens and adding each token and its
 * trigrams to hashed buckets, then scaling the sum to unit length. Symbols take the same path
 * after their fields are joined into one text. The bucket depends on the vector's size, so only
 * vectors of equal dimension can be compared.
 */
#include "semantic/embedding.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "semantic/tokens.h"

namespace zelk::semantic {
namespace {

void add_signed(Vector& vector, std::uint64_t hash, float weight) {
  // The top bit gives the sign, so tokens that share a bucket can cancel out instead of only
  // piling up. `vector` must not be empty, or the modulo divides by zero.
  const bool negative = (hash >> 63) != 0;
  vector[hash % vector.size()] += negative ? -weight : weight;
}

// Each run of three characters of a token longer than two, else the token itself.
void add_trigrams(Vector& vector, std::string_view token) {
  // Byte offsets of whole characters, so a multi-byte character is never split between pieces.
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < token.size();) {
    starts.push_back(at);
    std::size_t next = 0;
    decode_char_at(token, at, next);
    at = next;
  }
  if (starts.size() <= 2) {
    add_signed(vector, fnv1a_64(token), 0.25F);
    return;
  }
  // The end offset closes the last piece: "name" has starts 0, 1, 2, 3 and 4, which gives "nam"
  // and "ame".
  starts.push_back(token.size());
  for (std::size_t i = 0; i + 3 < starts.size(); ++i) {
    add_signed(vector, fnv1a_64(token.substr(starts[i], starts[i + 3] - starts[i])), 0.25F);
  }
}

}  // namespace

EmbeddingConfig default_embedding_config() {
  return {std::string(kEmbeddingModel), 8000, 384, true};
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // Without the cast, bytes above 0x7F could be sign-extended and change the hash.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string symbol_embedding_text(const SymbolRecord& symbol) {
  std::string out = symbol.name;
  out += ' ';
  out += symbol_kind_label(symbol.kind);
  out += ' ';
  out += symbol.signature.value_or("");
  out += ' ';
  out += symbol.file;
  return out;
}

Vector embed_text(const EmbeddingConfig& config, std::string_view text) {
  Vector vector(config.dimension, 0.0F);
  if (vector.empty()) return vector;
  const std::string lowered = lower_text(text);
  const auto tokens = identifier_tokens(lowered);
  if (tokens.empty()) return vector;

  std::unordered_map<std::string_view, float> counts;
  for (const auto token : tokens) counts[token] += 1.0F;
  const float total = static_cast<float>(tokens.size());
  const float damping = 1.0F + std::log(total);
  for (const auto& [token, tf] : counts) {
    // Repeats count by logarithm: of four tokens, one seen twice weighs (1 + ln 2) / (1 + ln 4),
    // about 0.71. The cap of 4 takes hold from 21 repeats.
    add_signed(vector, fnv1a_64(token), std::min(1.0F + std::log(tf), 4.0F) / damping);
  }
  // Runs over the tokens, not the counts, so a repeated token adds its pieces each time.
  for (const auto token : tokens) add_trigrams(vector, token);

  float squares = 0.0F;
  for (const float v : vector) squares += v * v;
  const float length = std::sqrt(squares);
  // Opposite signs can cancel to nearly nothing; such a vector is left unscaled rather than
  // divided by zero.
  if (length > 1e-9F) {
    for (float& v : vector) v /= length;
  }
  return vector;
}

EmbeddingFile embed_symbols(const EmbeddingConfig& config,
                            const std::vector<SymbolRecord>& symbols) {
  EmbeddingFile file;
  file.model = config.model;
  file.dimension = config.dimension;
  const auto n =
      static_cast<std::size_t>(std::min<std::uint64_t>(config.max_features, symbols.size()));
  file.vectors.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    file.vectors[symbols[i].id] = embed_text(config, symbol_embedding_text(symbols[i]));
  }
  return file;
}

}  // namespace zelk::semantic
