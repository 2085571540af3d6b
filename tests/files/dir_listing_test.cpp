/*
 * Builds small trees in a temporary folder, lists them with read_dir_tree and checks order, caps,
 * ignored and hidden names, links and entries that vanish. A flat listing returns the folder's own
 * entries, while a recursive one returns a single root node with the tree under its children,
 * which is why those tests first take element 0. The last part turns nodes into the JSON answer
 * and compares it, byte for byte, with a reference built as a value tree.
 */
#include "files/dir_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "files/file_fixture.h"
#include "files/name_order.h"
#include "json/text_parser.h"
#include "protocol/rendered_answer.h"
#include "support/temp_folder.h"

namespace zelk::files {
namespace {

namespace fs = std::filesystem;
using testing::write_bytes;
using zelk::testing::TempFolder;

// Keeps the order of the nodes, so comparing the result checks the sorting as well as the names.
std::vector<std::string> names(const std::vector<FileTreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.name);
  return out;
}

// Sets nothing but the cap. The tests rely on the other defaults: not recursive, and hidden
// entries shown.
ReadDirOptions flat(std::uint64_t max = 2000) {
  ReadDirOptions o;
  o.max_entries = max;
  return o;
}

ReadDirOptions recursive(std::uint64_t max = 2000) {
  ReadDirOptions o = flat(max);
  o.recursive = true;
  return o;
}

TEST(ReadDirTree, FoldersFirstThenLowerCasedNamesInFoundOrderForTies) {
  TempFolder tmp;
  // Needs a file system that tells case apart, or "A" and "a" would be one file and the count of 7
  // would fail.
  for (const char* name : {"b", "A", "a", "Zeta", "straße", "STRASSE"}) {
    write_bytes(tmp.path() / name, "x");
  }
  fs::create_directory(tmp.path() / "z");
  auto listed = read_dir_tree(tmp.path().string(), flat());
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> got = names(*listed);
  ASSERT_EQ(got.size(), 7u);
  // The folder leads because it is a folder; by name alone "z" would stand just before "Zeta".
  EXPECT_EQ(got[0], "z");
  // "A" and "a" tie; they keep the order the folder gave them.
  EXPECT_EQ(std::set<std::string>(got.begin() + 1, got.begin() + 3),
            (std::set<std::string>{"A", "a"}));
  // Names are lower-cased, not case-folded: "straße" keeps its ß, which sorts after the s of
  // "strasse", so the two do not tie.
  EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()),
            (std::vector<std::string>{"b", "STRASSE", "straße", "Zeta"}));
  EXPECT_TRUE((*listed)[0].is_dir);
  // No children list at all means the folder was not looked into. An empty folder met by a
  // recursive walk has a list with nothing in it.
  EXPECT_FALSE((*listed)[0].children);
}

TEST(LowerCaseFull, FoldsBeyondAscii) {
  EXPECT_EQ(lower_case_full("ÀÉÎ"), "àéî");
  EXPECT_EQ(lower_case_full("İ"), "i\xCC\x87");  // full mapping: i and a combining dot
  EXPECT_EQ(lower_case_full("MiXeD-01.TXT"), "mixed-01.txt");
}

TEST(ReadDirTree, FlatCapMarksTheLastSortedNode) {
  TempFolder tmp;
  // Numbers from 100 to 129 all have three digits, so sorting by name is sorting by number.
  for (int i = 0; i < 30; ++i) write_bytes(tmp.path() / ("f" + std::to_string(100 + i)), "");
  auto capped = read_dir_tree(tmp.path().string(), flat(25));
  ASSERT_TRUE(capped);
  ASSERT_EQ(capped->size(), 25u);
  for (std::size_t i = 0; i + 1 < capped->size(); ++i) EXPECT_FALSE((*capped)[i].truncated);
  // The mark says that entries are missing after this node. A cap equal to the number of entries,
  // as below, sets no mark.
  EXPECT_TRUE(capped->back().truncated);

  auto exact = read_dir_tree(tmp.path().string(), flat(30));
  ASSERT_EQ(exact->size(), 30u);
  for (const auto& n : *exact) EXPECT_FALSE(n.truncated);

  // With a cap of 0 the flat listing has no node left to carry the mark, so the caller sees just
  // an empty list.
  auto none = read_dir_tree(tmp.path().string(), flat(0));
  EXPECT_TRUE(none->empty());

  // The recursive listing still returns its root under a cap of 0, and the root carries the mark.
  auto root_only = read_dir_tree(tmp.path().string(), recursive(0));
  ASSERT_EQ(root_only->size(), 1u);
  EXPECT_TRUE((*root_only)[0].truncated);
  EXPECT_TRUE((*root_only)[0].children->empty());
}

TEST(ReadDirTree, RecursiveWalkPrunesIgnoredFoldersAndNestsChildren) {
  TempFolder tmp;
  const fs::path root = tmp.path() / "proj";
  write_bytes(root / "src" / "main.cpp", "int main;");
  write_bytes(root / "src" / "lib" / "a.h", "");
  write_bytes(root / "node_modules" / "x" / "index.js", "");
  write_bytes(root / "Build", "a file named like an ignored folder");
  fs::create_directory(root / "empty");

  // A flat listing shows node_modules: ignored names are left out by the recursive walk alone.
  // "Build" comes last as the one file here.
  auto flat_listing = read_dir_tree(root.string(), flat());
  EXPECT_EQ(names(*flat_listing),
            (std::vector<std::string>{"empty", "node_modules", "src", "Build"}));

  auto listed = read_dir_tree(root.string(), recursive());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  const FileTreeNode& top = (*listed)[0];
  EXPECT_EQ(top.name, "proj");
  EXPECT_EQ(top.path, root.string());
  EXPECT_TRUE(top.is_dir);
  EXPECT_FALSE(top.truncated);
  // The file "Build" stays, since the ignore rule drops folders and not files of such a name.
  ASSERT_EQ(names(*top.children), (std::vector<std::string>{"empty", "src", "Build"}));
  EXPECT_TRUE((*top.children)[0].children->empty());
  const FileTreeNode& src = (*top.children)[1];
  EXPECT_EQ(src.path, (root / "src").string());
  ASSERT_EQ(names(*src.children), (std::vector<std::string>{"lib", "main.cpp"}));
  EXPECT_EQ((*src.children)[1].size, 9u);
  EXPECT_FALSE((*src.children)[1].children);
  EXPECT_EQ(names(*(*src.children)[0].children), std::vector<std::string>{"a.h"});
  EXPECT_FALSE((*top.children)[2].children);

  ReadDirOptions everything = recursive();
  // With the rule off, the recursive walk finds the same top names as the flat listing.
  everything.apply_ignore = false;
  EXPECT_EQ(names(*(*read_dir_tree(root.string(), everything))[0].children),
            (std::vector<std::string>{"empty", "node_modules", "src", "Build"}));
}

TEST(ReadDirTree, RecursiveCapStopsTheWalkAndMarksTheRoot) {
  TempFolder tmp;
  for (int i = 0; i < 5; ++i) write_bytes(tmp.path() / "d" / ("f" + std::to_string(i)), "");
  auto listed = read_dir_tree(tmp.path().string(), recursive(4));
  const FileTreeNode& top = (*listed)[0];
  // Only 4 of the 6 entries under the root fit: "d" and three of its files. The root itself is not
  // counted, yet it is the node that carries the mark.
  EXPECT_TRUE(top.truncated);
  ASSERT_EQ(top.children->size(), 1u);
  EXPECT_EQ((*top.children)[0].children->size(), 3u);  // the folder itself counts
}

// Files that come and go beside the walk (atomic writes' temporary siblings): each entry is
// removed between the folder read and its metadata read; the listing goes on without it.
TEST(ReadDirTree, AnEntryThatVanishesMidWalkIsSkipped) {
  TempFolder tmp;
  const fs::path root = tmp.path() / "proj";
  write_bytes(root / "keep.txt", "k");
  write_bytes(root / "gone.tmp", "g");
  write_bytes(root / "sub" / "also-gone.tmp", "g");
  write_bytes(root / "sub" / "inner.txt", "i");
  fs::create_directories(root / "gone-dir" / "deeper");
  ReadDirOptions options = recursive();
  // Runs after an entry's name was read and before its metadata is, which makes the race happen
  // the same way on each run. It removes a file at the top, one in a subfolder and a folder with
  // contents.
  options.before_entry_metadata = [](const std::string& path) {
    if (path.ends_with(".tmp") || path.ends_with("gone-dir")) fs::remove_all(path);
  };
  auto listed = read_dir_tree(root.string(), options);
  ASSERT_TRUE(listed) << listed.error();
  const FileTreeNode& top = (*listed)[0];
  ASSERT_EQ(names(*top.children), (std::vector<std::string>{"sub", "keep.txt"}));
  EXPECT_EQ(names(*(*top.children)[0].children), std::vector<std::string>{"inner.txt"});
}

TEST(ReadDirTree, HiddenEntriesLeftOutOfBothListings) {
  TempFolder tmp;
  write_bytes(tmp.path() / ".env", "");
  write_bytes(tmp.path() / ".config" / "inside", "");
  write_bytes(tmp.path() / "visible" / ".secret", "");
  write_bytes(tmp.path() / "visible" / "shown", "");
  ReadDirOptions hidden_off = flat();
  hidden_off.show_hidden = false;
  // ".config" is a folder, so its contents must not show up either.
  EXPECT_EQ(names(*read_dir_tree(tmp.path().string(), hidden_off)),
            std::vector<std::string>{"visible"});
  // The default shows all three: ".env", ".config" and "visible".
  EXPECT_EQ(read_dir_tree(tmp.path().string(), flat())->size(), 3u);

  // The same options, now recursive: the rule must hold at each level, so "visible/.secret" goes
  // too.
  hidden_off.recursive = true;
  auto listed = read_dir_tree(tmp.path().string(), hidden_off);
  const auto& top = (*listed)[0];
  ASSERT_EQ(names(*top.children), std::vector<std::string>{"visible"});
  EXPECT_EQ(names(*(*top.children)[0].children), std::vector<std::string>{"shown"});
}

TEST(ReadDirTree, LinksAreShownAsLinksAndNeverEntered) {
  TempFolder tmp;
  write_bytes(tmp.path() / "real" / "file", "");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  // This link leads back up to the root, so a walk that entered links would go round in it.
  fs::create_directory_symlink(tmp.path(), tmp.path() / "real" / "loop");
  for (bool deep : {false, true}) {
    ReadDirOptions options = deep ? recursive() : flat();
    auto listed = read_dir_tree(tmp.path().string(), options);
    ASSERT_TRUE(listed) << listed.error();
    const auto& nodes = deep ? *(*listed)[0].children : *listed;
    // "link" points to a folder but sorts among the files, after "real", because a link is not
    // counted as a folder.
    ASSERT_EQ(names(nodes), (std::vector<std::string>{"real", "link"}));
    EXPECT_FALSE(nodes[1].is_dir);
    EXPECT_TRUE(nodes[1].is_symlink);
    EXPECT_FALSE(nodes[1].children);
  }
}

std::string listing_text(const std::vector<FileTreeNode>& nodes) {
  // The string is made within this one expression, while the temporary answer still lives.
  return std::string(protocol::rendered_text(listing_answer(nodes)).value());
}

TEST(ReadDirTree, ModifiedIsUtcWithTheFewestFractionDigits) {
  TempFolder tmp;
  const fs::path file = tmp.path() / "f";
  write_bytes(file, "");
  // The first entry is the access time, left as it is by UTIME_OMIT; the second is the modified
  // time. Its 123456700 ns need all nine digits, as six would lose the last 700 ns. A whole
  // second, tested below, has no fraction.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1714558830, 123456700}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_NE(listing_text(*read_dir_tree(tmp.path().string(), flat()))
                .find(R"("modified":"2024-05-01T10:20:30.123456700Z")"),
            std::string::npos);
  const struct timespec whole[2] = {{0, UTIME_OMIT}, {1714558830, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), whole, 0), 0);
  EXPECT_NE(listing_text(*read_dir_tree(tmp.path().string(), flat()))
                .find(R"("modified":"2024-05-01T10:20:30Z")"),
            std::string::npos);
}

TEST(ReadDirTree, APathThatIsNoFolderIsRefused) {
  TempFolder tmp;
  write_bytes(tmp.path() / "file", "");
  // Both ways of listing must give the same error, with the path as it was passed in.
  for (bool deep : {false, true}) {
    const std::string path = (tmp.path() / "file").string();
    EXPECT_EQ(read_dir_tree(path, deep ? recursive() : flat()).error(), "not a directory: " + path);
  }
}

// The answer as it was built before it was written straight from the nodes: a value tree,
// key by key, dumped.
nlohmann::json node_tree(const FileTreeNode& node);

nlohmann::json nodes_tree(const std::vector<FileTreeNode>& nodes) {
  // Made an array from the start, because a default json value is null and an empty list would
  // then be written as null instead of [].
  nlohmann::json out = nlohmann::json::array();
  for (const auto& node : nodes) out.push_back(node_tree(node));
  return out;
}

nlohmann::json node_tree(const FileTreeNode& node) {
  nlohmann::json out = nlohmann::json::object();
  // A folder not looked into, like a file, gets null here, and an empty folder gets [].
  // nlohmann::json sorts object keys, so the answer under test must write its keys in alphabetical
  // order.
  out["children"] = node.children ? nodes_tree(*node.children) : nlohmann::json();
  out["is_dir"] = node.is_dir;
  out["is_symlink"] = node.is_symlink;
  out["modified"] = node.modified ? text::format_rfc3339(*node.modified, text::FractionDigits::Auto,
                                                         text::UtcSuffix::Z)
                                  : "";
  out["name"] = node.name;
  out["path"] = node.path;
  out["size"] = node.size;
  out["truncated"] = node.truncated;
  return out;
}

TEST(ListingAnswer, TrickyNamesAreWrittenAsTheTreeWroteThem) {
  TempFolder tmp;
  // Quotes, a backslash, a control byte and a byte that is not UTF-8 in the root's name put the
  // same trouble into the path of each node below it.
  const fs::path root = tmp.path() / "r\xC3\xA9p \"q\" \\ \x01 \xFF";
  const std::string names[] = {
      "plain.txt",
      "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80.md",
      "bad \xFF\xFE bytes",
      "cut \xE2\x82",
      "tab\there",
      "new\nline",
      "bell\x07 esc\x1B del\x7F",
      "\"quoted\"",
      "back\\slash\\",
      "-dash",
      ".hidden",
  };
  // Each file holds its own name, so the sizes differ from file to file.
  for (const std::string& name : names) write_bytes(root / "sub" / name, name);
  // A sparse file larger than any disk here, and links: to a folder and to nothing.
  const int fd = ::open((root / "sub" / "huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // 1 TiB, a size that does not fit in 32 bits. The shift starts from off_t because an int could
  // not hold the result.
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
  ::close(fd);
  fs::create_directory_symlink(root / "sub", root / "to-sub");
  fs::create_symlink(root / "nowhere", root / "sub" / "dangling \xFF");

  for (bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "recursive" : "flat");
    // The flat pass lists "sub", where the tricky names are; the recursive pass reaches them from
    // the root.
    auto listed = read_dir_tree((deep ? root : root / "sub").string(), deep ? recursive() : flat());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listing_text(*listed), json::dump_compact(nodes_tree(*listed)));
  }

  // Sizes and marks no folder on this disk produces.
  FileTreeNode leaf;
  leaf.name = "n";
  leaf.path = "/f/n";
  // 18446744073709551615, which a signed 64-bit number or a double could not carry exactly.
  leaf.size = std::numeric_limits<std::uint64_t>::max();
  leaf.truncated = true;
  leaf.modified = text::TimePoint(std::chrono::nanoseconds(-1));  // before 1970
  FileTreeNode folder;
  folder.is_dir = true;
  // The second child is a default node, which tests empty names and a missing modified time.
  folder.children = {leaf, FileTreeNode{}};
  const std::vector<FileTreeNode> nodes = {folder, leaf};
  EXPECT_EQ(listing_text(nodes), json::dump_compact(nodes_tree(nodes)));
  EXPECT_EQ(listing_text({}), "[]");
}

}  // namespace
}  // namespace zelk::files
