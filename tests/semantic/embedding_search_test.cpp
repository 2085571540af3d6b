/*
 * Tests hashing embeddings and the search over a symbol index, without files or commands. Text
 * becomes a vector of 384 buckets scaled to length 1; a hit's score is 0.6 times its token score
 * plus 0.4 times its embedding score. The helpers symbol() and index_of() build small indexes by
 * hand, with embeddings off unless a test sets the flag, so most expected scores can be worked out
 * on paper.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "semantic/embedding.h"
#include "semantic/search.h"

namespace zelk::semantic {
namespace {

// Euclidean length, summed in double so that rounding over 384 floats stays well under the
// tolerance used below.
double length_of(const Vector& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  return std::sqrt(sum);
}

int nonzero_count(const Vector& v) {
  int n = 0;
  for (float x : v) n += x != 0.0F ? 1 : 0;
  return n;
}

TEST(EmbedText, HashingVectorsFollowTheirText) {
  const auto config = default_embedding_config();
  EXPECT_EQ(config.model, "hashing-tfidf-v1");
  // Known FNV-1a results pin the hash. Another hash would place features in other buckets, and
  // vectors already stored would no longer match new queries.
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);

  // No token of two bytes: zeros, unscaled.
  EXPECT_EQ(nonzero_count(embed_text(config, "x + y ; !")), 0);
  // Case is folded before hashing, so both texts give identical vectors.
  EXPECT_EQ(embed_text(config, "Parse TheInput"), embed_text(config, "parse theinput"));
  // One two-letter token: word and token features share a bucket and a sign.
  const Vector two = embed_text(config, "ab");
  ASSERT_EQ(two.size(), 384u);
  EXPECT_EQ(nonzero_count(two), 1);
  // With a single bucket in use, scaling to length 1 leaves exactly 1 or -1. The sign comes from
  // the hash, hence fabs.
  for (float x : two) {
    if (x != 0.0F) {
      EXPECT_FLOAT_EQ(std::fabs(x), 1.0F);
    }
  }
  EXPECT_NEAR(length_of(embed_text(config, "fn parse(input: &str) -> Ast")), 1.0, 1e-5);
  EXPECT_NE(embed_text(config, "parse"), embed_text(config, "render"));
}

TEST(EmbedText, RepetitionIsCappedAtFour) {
  const auto config = default_embedding_config();
  // 21 and 40 repeats both weigh 4 / (1 + ln N) before scaling; only N differs, and a
  // single distinct token makes the shapes identical after scaling.
  std::string a;
  std::string b;
  // The space keeps the repeats apart as tokens; without it the loop would make one long word.
  for (int i = 0; i < 21; ++i) a += "zz ";
  for (int i = 0; i < 40; ++i) b += "zz ";
  EXPECT_EQ(nonzero_count(embed_text(config, a)), 1);
  EXPECT_EQ(nonzero_count(embed_text(config, b)), 1);
}

SymbolRecord symbol(std::string name, std::string file, std::optional<std::string> signature,
                    SymbolKind kind = SymbolKind::Function, std::uint32_t line = 1) {
  SymbolRecord s;
  // The id must be put together before name and file are moved from below. Two symbols with the
  // same file, name and line would share an id, and vectors are looked up by id.
  s.id = file + ":" + name + ":" + std::to_string(line);
  s.name = std::move(name);
  s.kind = kind;
  s.file = std::move(file);
  s.line = line;
  s.signature = std::move(signature);
  return s;
}

TEST(EmbedSymbols, CapsTheNumberOfVectors) {
  auto config = default_embedding_config();
  // max_features limits how many symbols get a vector. The first two in order are kept and c1 is
  // left out.
  config.max_features = 2;
  const std::vector<SymbolRecord> symbols = {
      symbol("a1", "f", "fn a1()"), symbol("b1", "f", "fn b1()"), symbol("c1", "f", "fn c1()")};
  const EmbeddingFile file = embed_symbols(config, symbols);
  EXPECT_EQ(file.vectors.size(), 2u);
  EXPECT_FALSE(file.vectors.contains(symbols[2].id));
  EXPECT_EQ(file.dimension, 384u);
  EXPECT_EQ(file.workspace_id, "");
  // Name, kind, signature and file are joined by single spaces. A missing signature leaves its
  // place empty, which gives the two spaces before f.rs.
  EXPECT_EQ(symbol_embedding_text(symbol("n", "f.rs", std::nullopt, SymbolKind::Struct)),
            "n struct  f.rs");
}

SemanticIndexFile index_of(std::vector<SymbolRecord> symbols) {
  SemanticIndexFile index;
  index.symbols = std::move(symbols);
  // Counted from the index's own list, since the parameter has been moved from.
  index.symbol_count = static_cast<std::uint32_t>(index.symbols.size());
  return index;
}

TEST(SearchIndex, TokenScoresFollowNamePathSignatureAndTokens) {
  const auto index = index_of({symbol("Parser", "/w/src/parser.rs", "pub struct Parser {"),
                               symbol("parse", "/w/src/lib.rs", "fn parse(s: &str)"),
                               symbol("render", "/w/src/view.rs", "fn render()")});
  // The query is trimmed and case is ignored. "parse" does not contain "parser", so one symbol is
  // left.
  auto hits = search_index(index, " parser ", 20);
  ASSERT_EQ(hits.size(), 1u);
  // 1.0 name + 0.2 path + 0.15 signature + 0.35 token, capped at 1.5.
  EXPECT_DOUBLE_EQ(hits[0].token_score, 1.5);
  // 0.6 * 1.5 = 0.9: without an embedding score the token score still gets only its own weight.
  EXPECT_DOUBLE_EQ(hits[0].score, 0.9);
  EXPECT_EQ(hits[0].mode, "token");

  hits = search_index(index, "pars", 20);
  ASSERT_EQ(hits.size(), 2u);
  // Parser comes first because its path also holds "pars"; the path of parse, /w/src/lib.rs, does
  // not.
  EXPECT_EQ(hits[0].symbol.name, "Parser");
  EXPECT_EQ(hits[1].symbol.name, "parse");
  EXPECT_NEAR(hits[1].token_score, 1.05, 1e-12);

  EXPECT_TRUE(search_index(index, "  \t ", 20).empty());
  // The limit of 0 is raised to 1, so one of the three matches is returned.
  EXPECT_EQ(search_index(index, "w", 0).size(), 1u);  // the path holds "w": all match
}

TEST(SearchIndex, LimitIsClampedAndTiesKeepIndexOrder) {
  std::vector<SymbolRecord> symbols;
  for (int i = 0; i < 150; ++i)
    symbols.push_back(symbol("s" + std::to_string(i), "/w/a.rs", "fn s()"));
  const auto index = index_of(std::move(symbols));
  // All 150 symbols match by their path alone and score the same. The limit of 500 is lowered to
  // 100, and the ties must keep index order, so s0 to s99 are returned.
  const auto hits = search_index(index, "w", 500);
  ASSERT_EQ(hits.size(), 100u);
  EXPECT_EQ(hits[0].symbol.name, "s0");
  EXPECT_EQ(hits[99].symbol.name, "s99");
}

TEST(SearchIndex, EmbeddingsAddScoresAndMissingVectorsScoreZero) {
  auto index = index_of({symbol("parse_config", "/w/a.rs", "fn parse_config(path: &Path)"),
                         symbol("unrelated", "/w/b.rs", "fn unrelated()")});
  index.embedding_enabled = true;
  // The flag is on and no stored vectors are passed, so the search computes them itself.
  auto hits = search_index(index, "parse", 20);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].mode, "hybrid");
  EXPECT_GT(hits[0].embedding_score, 0.0);
  EXPECT_NEAR(hits[0].score, 0.6 * hits[0].token_score + 0.4 * hits[0].embedding_score, 1e-12);

  // Stored vectors that lack the symbol: its embedding score is 0.
  EmbeddingFile empty;
  empty.model = "hashing-tfidf-v1";
  empty.dimension = 384;
  hits = search_index(index, "parse", 20, &empty);
  // With no vectors, "unrelated" scores 0 on both sides and drops out. The remaining hit is marked
  // token although the flag is still on: the mode follows the hit's own scores.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].embedding_score, 0.0);
  EXPECT_EQ(hits[0].mode, "token");
}

TEST(MakeSearchHit, ModesAndSnippets) {
  const auto plain = symbol("n", "f", std::string(130, 'a'));
  // The second argument is the token score, the third the embedding score. A token score of 0
  // makes the mode "embedding".
  auto hit = make_search_hit(plain, 0, 0.3);
  EXPECT_EQ(hit.mode, "embedding");
  EXPECT_DOUBLE_EQ(hit.score, 0.4 * 0.3);
  EXPECT_EQ(hit.snippet, std::string(120, 'a') + "...");
  // Exactly 120 bytes fit whole; the dots appear only when something was cut.
  EXPECT_EQ(make_search_hit(symbol("n", "f", std::string(120, 'b')), 1, 0).snippet,
            std::string(120, 'b'));
  // "é" spans bytes 119 and 120: the snippet stops before it.
  const auto wide = symbol("n", "f", std::string(119, 'c') + "é" + std::string(20, 'c'));
  EXPECT_EQ(make_search_hit(wide, 1, 0).snippet, std::string(119, 'c') + "...");
  // Without a signature the snippet falls back to the name.
  EXPECT_EQ(make_search_hit(symbol("n", "f", std::nullopt), 1, 0).snippet, "n");
}

TEST(RelatedSymbols, EdgesAndNamesakesThenTheSearchFallback) {
  auto index = index_of(
      {symbol("target", "/w/a.rs", "fn target()"), symbol("caller", "/w/b.rs", "fn caller()"),
       symbol("callee", "/w/c.rs", "fn callee()"), symbol("target", "/w/d.rs", "fn target()"),
       symbol("lonely", "/w/e.rs", "fn lonely()"), symbol("other", "/w/f.rs", "fn other()")});
  const std::string t = index.symbols[0].id;
  index.references = {{index.symbols[1].id, t, "reference", "/w/b.rs", 1},
                      {index.symbols[5].id, t, "reference", "/w/f.rs", 1},
                      {t, index.symbols[2].id, "reference", "/w/a.rs", 1},
                      {t, index.symbols[2].id, "reference", "/w/a.rs", 1}};
  // Asking by id picks the first target; spaces around it are trimmed. The symbol itself is not
  // among its own results.
  const auto hits = related_symbols(index, "  " + t + " ", 20);
  std::vector<std::string> names;
  for (const auto& hit : hits) {
    names.push_back(hit.symbol.file);
    EXPECT_DOUBLE_EQ(hit.score, 0.48);
    EXPECT_EQ(hit.mode, "token");
  }
  // caller and other point at the target, callee is pointed at, and /w/d.rs is the namesake.
  // callee appears once despite its double edge, and the order is that of the index, not of the
  // references.
  EXPECT_EQ(names, (std::vector<std::string>{"/w/b.rs", "/w/c.rs", "/w/d.rs", "/w/f.rs"}));

  // lonely has no edge and no namesake, so the plain search answers and may return the symbol
  // itself.
  const auto lonely = related_symbols(index, "LONELY", 20);
  ASSERT_FALSE(lonely.empty());
  EXPECT_EQ(lonely[0].symbol.name, "lonely");
  EXPECT_DOUBLE_EQ(lonely[0].token_score, 1.5);
  EXPECT_TRUE(related_symbols(index, "   ", 20).empty());
  // "allee" is no symbol's full name, so this too goes to the search, which matches inside names.
  EXPECT_EQ(related_symbols(index, "allee", 20).at(0).symbol.name, "callee");
}

TEST(IndexStats, EmbeddingCountFollowsTheFlag) {
  auto index = index_of({symbol("a1", "f", "fn a1()")});
  index.indexed_at = "2026-01-01T00:00:00+00:00";
  index.file_count = 3;
  // The count is taken from the flag and the symbols, not from stored vectors: 0 while off, 1 for
  // the one symbol once on.
  EXPECT_EQ(semantic_index_stats(index).embedding_count, 0u);
  index.embedding_enabled = true;
  const auto stats = semantic_index_stats(index);
  EXPECT_EQ(stats.embedding_count, 1u);
  EXPECT_EQ(stats.file_count, 3u);
  EXPECT_EQ(stats.indexed_at, "2026-01-01T00:00:00+00:00");
}

}  // namespace
}  // namespace zelk::semantic
