/*
 * Tests symbol extraction at three levels: single trimmed lines, whole folder trees on disk, and
 * the edges drawn between finished records. The folder tests write small source files below a
 * temporary root, run the extractor and check the records as well as the number of files read. The
 * edge test skips the disk and builds its records by hand. Extraction gives either an index or an
 * error text, so each folder test settles which one it got before looking inside.
 */
#include "semantic/extract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "support/host_folders.h"
#include "support/temp_folder.h"

namespace zelk::semantic {
namespace {

namespace fs = std::filesystem;

// One line and the symbol it must give. An absent name means no symbol, and kind is then not
// compared; an empty name means a symbol is found but has no name.
struct LineCase {
  std::string_view language;
  std::string_view line;  // already trimmed
  std::optional<std::string_view> name;
  SymbolKind kind = SymbolKind::Function;
};

TEST(SymbolOnLine, EachLanguageFindsItsDeclarationsAndNothingElse) {
  // Small differences decide a row. In Rust "pub fn" matches but "pub(super) fn" does not, and in
  // Java a leading "public" hides the class. In TypeScript "let run = async () => {}" is a
  // function while "let count = 0" is nothing.
  const std::vector<LineCase> cases = {
      {"rust", "pub fn parse<T>(s: &str)", "parse"},
      {"rust", "fn render() {", "render"},
      {"rust", "#[derive(Debug)]", std::nullopt},
      {"rust", "// fn hidden()", std::nullopt},
      {"rust", "/// docs", std::nullopt},
      {"rust", "impl Foo {", std::nullopt},
      {"rust", "pub(super) fn x()", std::nullopt},
      {"rust", "const MAX: usize = 4;", "MAX", SymbolKind::Constant},
      {"rust", "macro_rules! my_macro {", "my_macro", SymbolKind::Macro},
      {"rust", "pub struct Ast {", "Ast", SymbolKind::Struct},
      {"python", "async def fetch(self):", "fetch"},
      {"python", "class Config:", "Config", SymbolKind::Class},
      {"python", "class Foo(Base):", "Foo", SymbolKind::Class},
      {"python", "# def not_this():", std::nullopt},
      {"go", "func (r *Reader) Read() error {", std::nullopt},
      {"go", "type Reader struct {", "Reader", SymbolKind::Type},
      {"go", "func Parse(s string) error {", "Parse"},
      {"typescript", "export function load(path: string)", "load"},
      {"typescript", "const handler = () => {}", "handler", SymbolKind::Variable},
      {"typescript", "let run = async () => {}", "run"},
      {"typescript", "export const LIMIT = 10", "LIMIT", SymbolKind::Constant},
      {"typescript", "let count = 0", std::nullopt},
      {"typescript", "export class Store {", std::nullopt},
      {"typescript", "function (a) {", ""},
      {"javascript", "interface Shape {", "Shape", SymbolKind::Interface},
      {"java", "public class App {", std::nullopt},
      {"java", "class App {", "App", SymbolKind::Class},
      {"c", "struct node {", "node", SymbolKind::Struct},
      {"c", "", std::nullopt},
      {"rust", "fn ünïcode_ß(x)", "ünïcode_ß"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + ": " + std::string(c.line));
    const auto symbol = symbol_on_line(c.language, c.line);
    // Ends the test when only one side is present, so past the next line both optionals hold a
    // value and can be dereferenced.
    ASSERT_EQ(symbol.has_value(), c.name.has_value());
    if (!symbol) continue;
    EXPECT_EQ(symbol->name, *c.name);
    EXPECT_EQ(symbol->kind, c.kind);
  }
}

TEST(LanguageForExtension, KnownAndUnknown) {
  EXPECT_EQ(language_for_extension("h"), "c");
  EXPECT_EQ(language_for_extension("cxx"), "cpp");
  EXPECT_EQ(language_for_extension("kts"), "kotlin");
  EXPECT_EQ(language_for_extension("RS"), "unknown");
  EXPECT_EQ(language_for_extension(""), "unknown");
}

class ExtractTest : public ::testing::Test {
 protected:
  std::expected<SemanticIndexFile, std::string> extract(std::vector<std::string> focus = {}) {
    return extract_symbols(default_extract_config(), root_.string(), "demo", focus);
  }
  // Must stay declared before root_, whose initializer reads its path. The demo folder itself is
  // only named here; the missing-root test relies on that by writing no file.
  zelk::testing::TempFolder folder_;
  fs::path root_ = folder_.path() / "demo";
};

TEST_F(ExtractTest, RecordsCarryPathNameAndLineAndCountReadFiles) {
  zelk::testing::write_file_bytes(root_ / "src" / "lib.rs",
                                  "// head\n\npub fn parse(input: &str) -> Ast {\r\n}\n");
  zelk::testing::write_file_bytes(root_ / "README.md", "fn not_scanned()\n");
  zelk::testing::write_file_bytes(root_ / ".gitignore", "fn hidden()\n");
  zelk::testing::write_file_bytes(root_ / "empty.py", "");
  auto index = extract();
  ASSERT_TRUE(index) << index.error();
  // Counts lib.rs and empty.py: a source file without symbols is still read, while README.md and
  // .gitignore are not, though both hold a line that looks like Rust.
  EXPECT_EQ(index->file_count, 2u);
  ASSERT_EQ(index->symbols.size(), 1u);
  const auto& symbol = index->symbols[0];
  const std::string file = (root_ / "src" / "lib.rs").string();
  EXPECT_EQ(symbol.id, file + ":parse:3");
  EXPECT_EQ(symbol.file, file);
  EXPECT_EQ(symbol.line, 3u);
  EXPECT_EQ(symbol.signature, "pub fn parse(input: &str) -> Ast {");
  EXPECT_EQ(symbol.language, "rust");
  EXPECT_EQ(index->symbol_count, 1u);
  EXPECT_EQ(index->workspace_id, "demo");
  EXPECT_EQ(index->directory, root_.string());
}

// A link to a file is read only when it leads to a file inside the root.
TEST_F(ExtractTest, LinksToFilesOutsideTheRootAreNotRead) {
  zelk::testing::write_file_bytes(root_ / "src" / "lib.rs", "pub fn inside() {}\n");
  zelk::testing::write_file_bytes(folder_.path() / "secret.rs", "pub fn outside_secret() {}\n");
  fs::create_symlink(folder_.path() / "secret.rs", root_ / "leak.rs");
  fs::create_symlink(root_ / "src" / "lib.rs", root_ / "alias.rs");
  auto index = extract();
  ASSERT_TRUE(index) << index.error();
  // A set, since lib.rs and alias.rs lead to the same declaration. The file count of 2 below shows
  // that the alias was read and leak.rs was not.
  std::set<std::string> names;
  for (const auto& symbol : index->symbols) names.insert(symbol.name);
  EXPECT_EQ(names, std::set<std::string>{"inside"});
  EXPECT_EQ(index->file_count, 2u);
}

TEST_F(ExtractTest, MissingRootIsAnEmptyIndex) {
  auto index = extract();
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->file_count, 0u);
  EXPECT_TRUE(index->symbols.empty());
}

TEST_F(ExtractTest, SizeLimitIsInclusive) {
  const std::size_t limit = 2 * 1024 * 1024;
  std::string at_limit = "fn big() {}\n";
  // Pads with spaces to exactly 2097152 bytes. The copy in b.rs is one byte longer and is skipped
  // without an error.
  at_limit.resize(limit, ' ');
  zelk::testing::write_file_bytes(root_ / "a.rs", at_limit);
  zelk::testing::write_file_bytes(root_ / "b.rs", at_limit + " ");
  auto index = extract();
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->file_count, 1u);
  ASSERT_EQ(index->symbols.size(), 1u);
  EXPECT_EQ(index->symbols[0].file, (root_ / "a.rs").string());
}

TEST_F(ExtractTest, FocusIsAPrefixOfTheWalkedPath) {
  zelk::testing::write_file_bytes(root_ / "src" / "a.rs", "fn a() {}\n");
  zelk::testing::write_file_bytes(root_ / "tests" / "b.rs", "fn b() {}\n");
  auto index = extract({(root_ / "src").string()});
  ASSERT_TRUE(index) << index.error();
  ASSERT_EQ(index->symbols.size(), 1u);
  EXPECT_EQ(index->symbols[0].name, "a");
  EXPECT_EQ(index->focus_paths, std::vector<std::string>{(root_ / "src").string()});
  // Walked paths begin with the root, so the bare name src is a prefix of none of them. The call
  // still succeeds, with no symbols.
  auto relative = extract({"src"});
  ASSERT_TRUE(relative);
  EXPECT_TRUE(relative->symbols.empty());
}

TEST_F(ExtractTest, InvalidUtf8FailsTheWholeExtraction) {
  zelk::testing::write_file_bytes(root_ / "good.rs", "fn good() {}\n");
  // The bytes ff and fe never occur in UTF-8. One such file discards the symbols of good.rs too,
  // so no partial index comes back.
  zelk::testing::write_file_bytes(root_ / "bad.rs", "fn bad() {}\n\xff\xfe\n");
  auto index = extract();
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error(), "stream did not contain valid UTF-8");
}

TEST_F(ExtractTest, LinksToFoldersAreNotFollowed) {
  zelk::testing::write_file_bytes(root_ / "real" / "a.rs", "fn a() {}\n");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  // Points back at the root, so a walk that followed it would go in circles; following the other
  // link would record a.rs twice.
  fs::create_directory_symlink(root_, root_ / "real" / "loop");
  auto index = extract();
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->symbols.size(), 1u);
}

SymbolRecord named(std::string id, std::string name, std::string signature) {
  SymbolRecord s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.file = "f.rs";
  s.line = 7;
  s.signature = std::move(signature);
  return s;
}

TEST(ReferenceEdges, NamesakesLinkBothWaysAndRepeatsCount) {
  SemanticIndexFile index;
  // Each mention of a known name in a signature gives one edge, so merge, which mentions Node
  // three times, gets three equal edges. The two new functions link to each other but not to
  // themselves, and x, whose signature holds its own name twice, gives none.
  index.symbols = {named("a:new:1", "new", "pub fn new() -> Self"),
                   named("b:new:1", "new", "pub fn new() -> Self"),
                   named("c:merge:1", "merge", "fn merge(a: Node, b: Node) -> Node"),
                   named("d:Node:1", "Node", "struct Node {"), named("e:x:1", "x", "fn x(x: u8)")};
  build_reference_edges(index);
  std::vector<std::pair<std::string, std::string>> edges;
  for (const auto& e : index.references) {
    EXPECT_EQ(e.kind, "reference");
    EXPECT_EQ(e.line, 7u);
    edges.emplace_back(e.source_id, e.target_id);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {{"a:new:1", "b:new:1"},
                                                                     {"b:new:1", "a:new:1"},
                                                                     {"c:merge:1", "d:Node:1"},
                                                                     {"c:merge:1", "d:Node:1"},
                                                                     {"c:merge:1", "d:Node:1"}};
  EXPECT_EQ(edges, expected);
}

}  // namespace
}  // namespace zelk::semantic
