/*
 * Pins the on-disk form of the semantic index and the embedding file: their names, their exact
 * JSON text, and what the readers accept or refuse. Most tests build a struct, write it to text,
 * and either compare that text with a literal or read it back and compare again. The same text can
 * also be handed out in chunks, and those chunks must join to what the whole-text writer returns.
 * Reader tests start from hand-written JSON instead, so they can hold input the writers would not
 * produce.
 */
#include "semantic/index_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

namespace zelk::semantic {
namespace {

// The root text is hashed as it stands, without tidying: a trailing backslash or a change of case
// gives another stem, and so another pair of files. Changing the hash or its output would leave
// existing files under names that are no longer looked up. The loop at the end also checks that
// stems keep their 16 characters, whatever the length of the input.
TEST(IndexFileNames, SipHashOfTheRootTextExactly) {
  EXPECT_EQ(root_file_stem("abc"), "ef09e0f4895a251d");
  EXPECT_EQ(root_file_stem("C:\\work\\demo"), "d57b2309c105330e");
  EXPECT_EQ(root_file_stem("C:\\work\\demo\\"), "91dfe7a4051fac32");
  EXPECT_NE(root_file_stem("/work/Demo"), root_file_stem("/work/demo"));
  EXPECT_EQ(semantic_index_path("/data", "abc"), "/data/semantic/ef09e0f4895a251d.index.json");
  EXPECT_EQ(semantic_embed_path("/data", "abc"), "/data/semantic/ef09e0f4895a251d.embed.json");
  // Every length of the last SipHash block.
  for (std::size_t n = 0; n < 20; ++n) EXPECT_EQ(root_file_stem(std::string(n, 'x')).size(), 16u);
}

// Two symbols chosen to cover both states of the optional fields: a has a signature and a
// language, b has neither but carries search tokens. The signature of a mixes a quote, a
// backslash, a tab, a control character and a non-ASCII letter, so a round trip exercises
// escaping.
SemanticIndexFile sample_index() {
  SemanticIndexFile index;
  index.workspace_id = "demo";
  index.directory = "/w/demo";
  index.indexed_at = "2026-01-02T03:04:05.123+00:00";
  index.file_count = 2;
  index.symbol_count = 2;
  SymbolRecord a;
  a.id = "/w/demo/a.rs:parse:3";
  a.name = "parse";
  a.kind = SymbolKind::Function;
  a.file = "/w/demo/a.rs";
  a.line = 3;
  a.signature = "fn parse(\"q\\\t\x01é";
  a.language = "rust";
  SymbolRecord b = a;
  b.id = "/w/demo/b.rs:Unk:1";
  b.name = "Unk";
  b.kind = SymbolKind::Unknown;
  b.signature.reset();
  b.language.reset();
  b.search_tokens = {"unk"};
  index.symbols = {a, b};
  index.focus_paths = {"/w/demo/src"};
  index.references = {{a.id, b.id, "reference", a.file, 3}};
  index.embedding_model = "hashing-tfidf-v1";
  index.embedding_enabled = true;
  return index;
}

TEST(IndexFile, EmptyIndexLayoutIsTwoSpacePretty) {
  SemanticIndexFile index;
  index.workspace_id = "w";
  index.directory = "/w";
  index.indexed_at = "2026-01-02T03:04:05+00:00";
  // Absent optionals are written as null rather than left out, empty lists stay on one line, and
  // there is no newline after the last brace.
  EXPECT_EQ(write_semantic_index_file(index),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"workspace_id\": \"w\",\n"
            "  \"directory\": \"/w\",\n"
            "  \"indexed_at\": \"2026-01-02T03:04:05+00:00\",\n"
            "  \"file_count\": 0,\n"
            "  \"symbol_count\": 0,\n"
            "  \"symbols\": [],\n"
            "  \"focus_paths\": [],\n"
            "  \"references\": [],\n"
            "  \"embedding_model\": null,\n"
            "  \"embedding_enabled\": false,\n"
            "  \"content_fingerprint\": null,\n"
            "  \"focus_fingerprint\": null\n"
            "}");
  EmbeddingFile embeddings;
  embeddings.model = "hashing-tfidf-v1";
  embeddings.dimension = 384;
  const std::string text = write_embedding_file(embeddings);
  EXPECT_NE(text.find("\"vectors\": {}\n}"), std::string::npos) << text;
  auto back = read_embedding_file(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->vectors.empty());
}

TEST(IndexFile, RoundTripKeepsEveryField) {
  const SemanticIndexFile index = sample_index();
  const std::string text = write_semantic_index_file(index);
  // The nested layout agrees with a standard pretty printer.
  EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(2), text);
  auto back = read_semantic_index_file(text);
  ASSERT_TRUE(back) << back.error();
  // Writing the index that was read and comparing texts covers every written field at once; the
  // checks below only make a failure easier to place.
  EXPECT_EQ(write_semantic_index_file(*back), text);
  EXPECT_EQ(back->symbols[0].signature, index.symbols[0].signature);
  EXPECT_EQ(back->symbols[1].kind, SymbolKind::Unknown);
  EXPECT_FALSE(back->symbols[1].signature);
  EXPECT_EQ(back->symbols[1].search_tokens, std::vector<std::string>{"unk"});
  EXPECT_EQ(back->references[0].target_id, index.symbols[1].id);
}

TEST(EmbeddingFile, VectorsRoundTripAsShortestFloats) {
  EmbeddingFile file;
  file.workspace_id = "demo";
  file.model = "hashing-tfidf-v1";
  file.dimension = 4;
  // The last value is the largest finite float. Values are compared exactly after reading, so the
  // text must hold enough digits to restore each float.
  file.vectors["a"] = {0.0F, 1.0F, -0.1F, 3.4028235e38F};
  file.vectors["b"] = {1e-7F, 0.3333333F, -2.5F, 0.05F};
  const std::string text = write_embedding_file(file);
  EXPECT_NE(text.find("      0.0,\n      1.0,\n      -0.1,\n"), std::string::npos) << text;
  auto back = read_embedding_file(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->vectors, file.vectors);
  EXPECT_EQ(back->dimension, 4u);
}

// One vector of the values whose text is easy to get wrong, under an id that needs escapes.
EmbeddingFile awkward_embeddings() {
  EmbeddingFile file;
  file.schema_version = 4294967295U;
  file.workspace_id = "w";
  file.model = "hashing-tfidf-v1";
  file.dimension = 4294967295U;
  // The id needs four kinds of escape and ends in a letter that is kept as it is. The numbers
  // cover signed zero, both ends of the float range, and values JSON has no number for.
  file.vectors["q\"\\\n\x01\u00e9"] = {0.1F,
                                       1e-7F,
                                       -0.0F,
                                       0.0F,
                                       1.0F,
                                       -2.5F,
                                       0.0001F,
                                       1e10F,
                                       123456789.0F,
                                       3.4028235e38F,
                                       1e-45F,
                                       std::numeric_limits<float>::quiet_NaN(),
                                       -std::numeric_limits<float>::infinity()};
  return file;
}

// Each number takes the shorter of plain and exponent form: 0.0001 needs six characters and 1e-04
// five, so the exponent wins. Plain whole numbers gain a ".0". Floats near 123456789 are 8 apart,
// so that value is stored, and printed, as 123456792.0. NaN and infinity become null.
constexpr std::string_view kAwkwardText =
    "{\n"
    "  \"schema_version\": 4294967295,\n"
    "  \"workspace_id\": \"w\",\n"
    "  \"model\": \"hashing-tfidf-v1\",\n"
    "  \"dimension\": 4294967295,\n"
    "  \"vectors\": {\n"
    "    \"q\\\"\\\\\\n\\u0001\u00e9\": [\n"
    "      0.1,\n"
    "      1e-07,\n"
    "      -0.0,\n"
    "      0.0,\n"
    "      1.0,\n"
    "      -2.5,\n"
    "      1e-04,\n"
    "      1e+10,\n"
    "      123456792.0,\n"
    "      3.4028235e+38,\n"
    "      1e-45,\n"
    "      null,\n"
    "      null\n"
    "    ]\n"
    "  }\n"
    "}";

TEST(EmbeddingFile, AwkwardValuesKeepTheirExactText) {
  EXPECT_EQ(write_embedding_file(awkward_embeddings()), kAwkwardText);
  EmbeddingFile empty_vector;
  empty_vector.vectors["e"] = {};
  EXPECT_NE(write_embedding_file(empty_vector).find("\"vectors\": {\n    \"e\": []\n  }\n}"),
            std::string::npos)
      << write_embedding_file(empty_vector);
}

// Each chunk handed over, in order.
std::vector<std::string> chunks_of(
    const std::function<bool(const runtime::ContentWriter&)>& write_text) {
  // Each chunk is copied into a string because the view is only good for the length of the call.
  // Returning true asks for the next chunk.
  std::vector<std::string> chunks;
  EXPECT_TRUE(write_text([&](std::string_view chunk) {
    chunks.emplace_back(chunk);
    return true;
  }));
  return chunks;
}

std::string joined(const std::vector<std::string>& chunks) {
  std::string out;
  for (const auto& p : chunks) out += p;
  return out;
}

TEST(IndexFiles, TextsWrittenInChunksJoinToTheWholeText) {
  // Thousands of vectors and symbols: several chunks each.
  EmbeddingFile embeddings;
  embeddings.model = "hashing-tfidf-v1";
  embeddings.dimension = 384;
  for (int i = 0; i < 1200; ++i) {
    Vector v(384);
    for (std::size_t j = 0; j < v.size(); ++j) {
      // Gives values between -1/3 and 1/3 with long fractions, so 1200 vectors of 384 numbers make
      // a text large enough to be split.
      v[j] = static_cast<float>(std::sin(i * 0.37 + static_cast<double>(j)) / 3.0);
    }
    embeddings.vectors["/w/f" + std::to_string(i) + ".rs:f:" + std::to_string(i)] = v;
  }
  const auto vector_chunks = chunks_of(
      [&](const runtime::ContentWriter& w) { return write_embedding_file_to(embeddings, w); });
  // Without this check a writer that hands over everything in one piece would pass the comparison
  // below.
  EXPECT_GT(vector_chunks.size(), 2u);
  const std::string vectors_text = write_embedding_file(embeddings);
  EXPECT_EQ(joined(vector_chunks), vectors_text);

  SemanticIndexFile index = sample_index();
  for (int i = 0; i < 8000; ++i) {
    // Taken as a copy, because push_back may move the vector's storage and the id has to change
    // anyway. The symbol_count field stays at 2, which does not matter here as both writers get
    // the same index.
    SymbolRecord s = index.symbols[0];
    s.id += std::to_string(i);
    index.symbols.push_back(s);
    index.references.push_back(index.references[0]);
  }
  const auto index_chunks = chunks_of(
      [&](const runtime::ContentWriter& w) { return write_semantic_index_file_to(index, w); });
  EXPECT_GT(index_chunks.size(), 2u);
  const std::string index_text = write_semantic_index_file(index);
  EXPECT_EQ(joined(index_chunks), index_text);

  // A refused chunk ends the writing with a failure.
  int handed = 0;
  // The first call raises handed to 1 and returns false, while any later call would return true.
  // The result must therefore remember the first refusal, not report the last answer.
  EXPECT_FALSE(write_embedding_file_to(embeddings, [&](std::string_view) { return ++handed > 1; }));
}

struct BadFile {
  std::string name;
  std::string text;
  std::string error;  // the start of the message
};

// A whole index with one symbol, whose members are given as text.
std::string index_text(std::string_view symbol_members, std::string_view extra = "") {
  // The symbol's members go between its braces and extra goes before the final brace, so extra has
  // to start with a comma. The embedding model and both fingerprints are left out, which the
  // reader must accept. A symbol_count of 9 beside one symbol shows that the number is taken as
  // written.
  return std::string(R"({"schema_version": 7, "workspace_id": "w", "directory": "/w",)") +
         R"("indexed_at": "t", "file_count": 1, "symbol_count": 9, "symbols": [{)" +
         std::string(symbol_members) +
         R"(}], "focus_paths": [], "references": [], "embedding_enabled": true)" +
         std::string(extra) + "}";
}

constexpr std::string_view kGoodSymbol =
    R"("id": "i", "name": "n", "kind": "Function", "file": "f", "line": 1)";

TEST(IndexFile, ReaderIsStrictAboutKnownKeysAndLenientAboutOthers) {
  // Unknown keys are skipped inside a symbol and at the top level, together with whatever nested
  // value they hold.
  auto good = read_semantic_index_file(
      index_text(std::string(kGoodSymbol) + R"(, "future": [1, {"x": null}])",
                 R"(, "later_field": {"a": 1})"));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->schema_version, 7u);
  EXPECT_EQ(good->symbol_count, 9u);
  EXPECT_TRUE(good->symbols[0].search_tokens.empty());
  EXPECT_FALSE(good->embedding_model);

  // Every text breaks one rule. A whole number outside the range, such as -1 or 4294967296 (one
  // more than 32 bits hold), is an invalid value, while 1.5 is an invalid type. Errors are matched
  // by their start only, since the columns depend on the helper's layout.
  const std::vector<BadFile> cases = {
      {"missing line", index_text(R"("id": "i", "name": "n", "kind": "Function", "file": "f")"),
       "missing field `line` at line 1 column "},
      {"lower-case kind",
       index_text(R"("id": "i", "name": "n", "kind": "function", "file": "f", "line": 1)"),
       "unknown variant `function`, expected one of `Function`, `Method`, `Class`, `Struct`, "
       "`Enum`, `Trait`, `Interface`, `Type`, `Module`, `Variable`, `Constant`, `Macro`, "
       "`Unknown` at line 1"},
      {"negative line",
       index_text(R"("id": "i", "name": "n", "kind": "Type", "file": "f", "line": -1)"),
       "invalid value"},
      {"fraction line",
       index_text(R"("id": "i", "name": "n", "kind": "Type", "file": "f", "line": 1.5)"),
       "invalid type"},
      {"line past u32",
       index_text(R"("id": "i", "name": "n", "kind": "Type", "file": "f", "line": 4294967296)"),
       "invalid value"},
      {"duplicate", index_text(std::string(kGoodSymbol) + R"(, "name": "m")"),
       "duplicate field `name`"},
      {"trailing", index_text(kGoodSymbol) + " x", "trailing characters"},
      {"byte-order mark", "\xEF\xBB\xBF" + index_text(kGoodSymbol), "expected value"},
      {"empty", "", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_semantic_index_file(c.text);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
    EXPECT_NE(read.error().find(" at line "), std::string::npos) << read.error();
  }
}

TEST(EmbeddingFile, ReaderTakesNumbersOnly) {
  const auto with_vectors = [](std::string_view vectors) {
    return std::string(R"({"schema_version": 1, "workspace_id": "w", "model": "m",)") +
           R"( "dimension": 2, "vectors": )" + std::string(vectors) + "}";
  };
  // Vector ids are data and not known fields, so a repeated id is no error and the later vector
  // wins. Whole numbers are taken as floats.
  auto ints = read_embedding_file(with_vectors(R"({"a": [0, 1], "a": [2, 3]})"));
  ASSERT_TRUE(ints) << ints.error();
  // The extra parentheses keep the macro from splitting the vector at its comma.
  EXPECT_EQ(ints->vectors.at("a"), (Vector{2.0F, 3.0F}));
  auto nulls = read_embedding_file(with_vectors(R"({"a": [0.5, null]})"));
  ASSERT_FALSE(nulls);
  EXPECT_TRUE(nulls.error().starts_with("invalid type: null")) << nulls.error();
  // A value past the float range would be written back as null, leaving a file no reader
  // takes; it is refused where it stands. Tiny values become zero and stay readable.
  auto huge = read_embedding_file(with_vectors(R"({"a": [0.5, -1e39]})"));
  ASSERT_FALSE(huge);
  // The value -1e39 fills columns 97 to 101, so the position given is that of its last character.
  EXPECT_EQ(huge.error(),
            "invalid value: floating point `-1e39`, expected f32 at line 1 column 101");
  // The first number is the largest finite float written with more digits: the bound itself is
  // still accepted.
  auto tiny = read_embedding_file(with_vectors(R"({"a": [3.4028234663852886e38, 1e-50]})"));
  ASSERT_TRUE(tiny) << tiny.error();
  auto again = read_embedding_file(write_embedding_file(*tiny));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->vectors, tiny->vectors);
  // Both dimension and vectors are absent; the error names dimension, the earlier of the two.
  auto missing = read_embedding_file(R"({"schema_version": 1, "workspace_id": "w", "model": "m"})");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("missing field `dimension`")) << missing.error();
}

TEST(IndexStats, ObjectKeysAreSorted) {
  const auto stats = write_semantic_index_stats({"t", 1, 2, 3, 2});
  EXPECT_EQ(
      stats.dump(),
      R"({"embedding_count":2,"file_count":1,"indexed_at":"t","reference_count":3,"symbol_count":2})");
}

}  // namespace
}  // namespace zelk::semantic
