// The file tools against real files in a workspace admitted by the strict path policy.
#include "tools/builtin_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "builtin_fixture.h"
#include "support/bytes_read.h"
#include "tools/builtin_args.h"

namespace zelk::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using FileToolsTest = BuiltinFixture;

// Runs the read, write, edit and list tools on real files in a temporary workspace and compares
// the returned text and, for changes, what is left on disk. Calls take their path resolver from
// context(), which applies the strict policy, and failures come back as std::unexpected with a
// text. Output over the limit is cut at a UTF-8 character boundary and followed by a marker line,
// which is tested first through the read tool and at the end on the helper alone. The last test
// covers the argument, path and cutting helpers without any file.
TEST_F(FileToolsTest, ReadCutsLongFilesAtACharacterBoundary) {
  write("big.txt", std::string(300000, 'x'));
  auto out = read_file_tool({{"path", "big.txt"}}, context());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, std::string(262144, 'x') + "\n\xE2\x80\xA6[truncated]");

  // 262144 is not a multiple of three: the cut falls before the character it would split.
  std::string euros;
  for (int i = 0; i < 100000; ++i) euros += "\xE2\x82\xAC";
  write("euros.txt", euros);
  out = read_file_tool({{"file", "euros.txt"}}, context());
  ASSERT_TRUE(out);
  // 87381 characters of three bytes make 262143, and one more would pass the limit. The marker
  // adds 15 bytes: a newline, three for the ellipsis and eleven for "[truncated]".
  EXPECT_EQ(out->size(), 262143u + 15u);
  EXPECT_EQ(out->substr(0, 262143), euros.substr(0, 262143));

  write("small.txt", "héllo\n");
  // An absolute path inside the workspace is accepted, and a file below the limit comes back
  // without the marker.
  EXPECT_EQ(read_file_tool({{"input", shown("small.txt")}}, context()), "héllo\n");
}

TEST_F(FileToolsTest, ReadOfAHugeFileReadsOnlyTheCapAndWhatMaskingNeedsPastIt) {
  write("huge.txt", "h\xC3\xA9llo");
  // The added range reads as zero bytes, which are valid UTF-8, so the file is still text.
  fs::resize_file(path("huge.txt"), std::uintmax_t{1} << 30);  // sparse: costs no disk
  auto capped = context();
  capped.output_limit = 2;
  // The counter is sampled right around the call, so that only the growth during the tool's own
  // work is measured.
  const auto before = zelk::testing::bytes_read_so_far();
  auto out = read_file_tool({{"path", "huge.txt"}}, capped);
  const auto read = zelk::testing::bytes_read_so_far() - before;
  ASSERT_TRUE(out) << out.error();
  // The cap falls inside "é": the cut backs off to before it.
  EXPECT_EQ(*out, "h\n\xE2\x80\xA6[truncated]");
  EXPECT_LT(read, 4096u);

  // Bytes that are not UTF-8 beyond what is read no longer matter; within it they do.
  write("tail.txt", std::string(64, 'a') + "\xFF");
  // The invalid byte sits at offset 64, far past the one-byte limit, so the read succeeds without
  // noticing it.
  capped.output_limit = 1;
  EXPECT_EQ(read_file_tool({{"path", "tail.txt"}}, capped), "a\n\xE2\x80\xA6[truncated]");
  // The literal is split because a hex escape takes every hex digit after it, and "abcdef" would
  // become part of the number.
  write("head.txt",
        "\xFF"
        "abcdef");
  EXPECT_FALSE(read_file_tool({{"path", "head.txt"}}, capped));
}

TEST_F(FileToolsTest, ReadFailuresNameThePathAndTheReason) {
  // The explicit length keeps the zero bytes; without it the text would end at the first one.
  write("utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  fs::create_directories(path("folder"));
  struct Case {
    json args;
    std::string error;
  };
  // An empty text and a number both count as no path at all, so the second case ends in the same
  // error as an empty argument object.
  const Case cases[] = {
      {json::object(), "missing path"},
      {{{"path", ""}, {"file", 5}}, "missing path"},
      {{{"path", "utf16.txt"}},
       "read " + shown("utf16.txt") + ": stream did not contain valid UTF-8"},
      {{{"path", "gone.txt"}},
       "read " + shown("gone.txt") + ": No such file or directory (os error 2)"},
      // A FIFO would block the tool for ever.
      {{{"path", "pipe"}}, "read " + shown("pipe") + ": not a regular file"},
      {{{"path", "folder"}}, "read " + shown("folder") + ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_file_tool(c.args, context()), std::unexpected(c.error));
}

TEST_F(FileToolsTest, PathsOutsideTheRootsAndCallsWithoutAnyRootAreRefused) {
  const auto outside = fs::canonical(temp_.path()) / "outside.txt";
  // The temporary stream closes at the end of this statement, so the six bytes are on disk before
  // a tool looks at the file.
  std::ofstream(outside) << "secret";
  const std::string denied = "path denied (not under workspace roots): ";
  EXPECT_EQ(read_file_tool({{"path", outside.string()}}, context()),
            std::unexpected(denied + outside.string()));
  // The error shows the path with ".." already resolved, so the check works on where the path
  // leads and not on how it was written.
  EXPECT_EQ(read_file_tool({{"path", "../outside.txt"}}, context()),
            std::unexpected(denied + outside.string()));

  // No workspace open: nothing is readable or writable, not even relative to the host.
  services::PathPolicy empty;
  auto unfenced = context(false);
  // The resolver from context() is bound to the fixture's policy, which has a root, so it must be
  // replaced as well as the root left out.
  unfenced.resolve_path = strict_path_resolver(empty);
  EXPECT_EQ(read_file_tool({{"path", outside.string()}}, unfenced),
            std::unexpected(denied + outside.string()));
  const auto target = fs::canonical(temp_.path()) / "new.txt";
  EXPECT_EQ(write_file_tool({{"path", target.string()}, {"content", "x"}}, unfenced),
            std::unexpected(denied + target.string()));
  EXPECT_FALSE(fs::exists(target));
  // Six bytes is still the length of "secret".
  EXPECT_EQ(fs::file_size(outside), 6u);
}

TEST_F(FileToolsTest, WriteCreatesFoldersKeepsModesAndLeavesNoTemporaryFile) {
  // Empty content is a valid value, unlike missing content: the file is created with no bytes.
  EXPECT_EQ(write_file_tool({{"path", "empty.txt"}, {"content", ""}}, context()),
            "wrote 0 bytes to " + shown("empty.txt"));
  EXPECT_TRUE(fs::exists(path("empty.txt")));
  EXPECT_EQ(fs::file_size(path("empty.txt")), 0u);

  // Missing parent folders are created, and "\r\n" is stored and counted as two bytes, which gives
  // 6.
  EXPECT_EQ(write_file_tool({{"path", "a/b/c.txt"}, {"content", "line\r\n"}}, context()),
            "wrote 6 bytes to " + shown("a/b/c.txt"));
  EXPECT_EQ(read("a/b/c.txt"), "line\r\n");

  write("script.sh", "old");
  // Replacing a file through a new one would lose this mode unless it is carried over.
  fs::permissions(path("script.sh"), fs::perms(0750));
  ASSERT_TRUE(write_file_tool({{"path", "script.sh"}, {"content", "new"}}, context()));
  EXPECT_EQ(read("script.sh"), "new");
  EXPECT_EQ(fs::status(path("script.sh")).permissions(), fs::perms(0750));

  // A leftover temporary file beside the targets would show up as an extra name. The names are
  // sorted because directory iteration has no defined order.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(workspace_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "empty.txt", "script.sh"}));
}

TEST_F(FileToolsTest, WriteArgumentRules) {
  struct Case {
    json args;
    std::expected<std::string, std::string> result;
  };
  const Case cases[] = {
      {{{"content", "x"}}, std::unexpected("missing path")},
      // The first present content key decides, even when a later key holds text.
      {{{"path", "n.txt"}, {"content", 42}, {"input", "text"}}, std::unexpected("missing content")},
      {{{"path", "n.txt"}, {"content", nullptr}}, std::unexpected("missing content")},
      {{{"path", "n.txt"}}, std::unexpected("missing content")},
      // `input` is both the last path key and the last content key.
      {{{"input", "self.txt"}}, "wrote 8 bytes to " + shown("self.txt")},
  };
  for (const auto& c : cases) EXPECT_EQ(write_file_tool(c.args, context()), c.result) << c.args;
  // The refused calls above must fail before they create the file.
  EXPECT_FALSE(fs::exists(path("n.txt")));
  EXPECT_EQ(read("self.txt"), "self.txt");
}

TEST_F(FileToolsTest, EditReplacesExactMatchesOrExplainsWhyNot) {
  struct Case {
    std::string before;
    json args;
    std::expected<std::string, std::string> result;
    std::string after;
  };
  const std::string f = shown("f.txt");
  // Matches are counted without overlap, so "aa" occurs twice in "aaaa", not three times, and
  // replacing both gives "bb". Only a JSON true allows several replacements; the text "true" does
  // not. An empty replacement deletes the match. A missing new_string is reported before an empty
  // old_string, and a number under old_string is an error even though search holds a text.
  const Case cases[] = {
      {"aaaa",
       {{"old_string", "aa"}, {"new_string", "b"}},
       std::unexpected("old_string matches 2 times in " + f +
                       "; pass replace_all=true or a unique snippet"),
       "aaaa"},
      {"aaaa",
       {{"old_string", "aa"}, {"new_string", "b"}, {"replace_all", true}},
       "edited " + f + " (2 occurrence(s))",
       "bb"},
      {"aaaa",
       {{"old", "aa"}, {"new", "b"}, {"replace_all", "true"}},
       std::unexpected("old_string matches 2 times in " + f +
                       "; pass replace_all=true or a unique snippet"),
       "aaaa"},
      {"keep cut keep",
       {{"search", " cut"}, {"replace", ""}},
       "edited " + f + " (1 occurrence(s))",
       "keep keep"},
      {"abc",
       {{"old_string", "zz"}, {"new_string", "y"}, {"replace_all", true}},
       std::unexpected("old_string not found in " + f),
       "abc"},
      {"abc", {{"old_string", ""}}, std::unexpected("missing new_string"), "abc"},
      {"abc",
       {{"old_string", ""}, {"new_string", "x"}},
       std::unexpected("old_string must not be empty"),
       "abc"},
      {"abc",
       {{"old_string", 1}, {"search", "a"}, {"new_string", "x"}},
       std::unexpected("missing old_string"),
       "abc"},
      // Replacement text is not scanned again.
      {"a-a",
       {{"old_string", "a"}, {"new_string", "aa"}, {"replace_all", true}},
       "edited " + f + " (2 occurrence(s))",
       "aa-aa"},
  };
  for (const auto& c : cases) {
    // The file is written anew for each case, since an earlier case may have changed it.
    write("f.txt", c.before);
    auto args = c.args;
    args["path"] = "f.txt";
    EXPECT_EQ(edit_file_tool(args, context()), c.result) << c.args;
    // This also runs for refused edits, whose file must be as it was.
    EXPECT_EQ(read("f.txt"), c.after) << c.args;
  }
  EXPECT_EQ(edit_file_tool({{"old_string", "a"}, {"new_string", "b"}}, context()),
            std::unexpected("missing path"));
}

TEST_F(FileToolsTest, ListSortsKindsAndNamesAndStopsAt500) {
  fs::create_directories(path("tree/B"));
  fs::create_directories(path("tree/a"));
  write("tree/c.txt", "");
  fs::create_directory_symlink(path("tree/a"), path("tree/link"));
  // Folders come before files, and names follow byte order, so "B" precedes "a". A link to a
  // folder is listed as a file.
  EXPECT_EQ(list_files_tool({{"path", "tree"}}, context()),
            "dir\tB\ndir\ta\nfile\tc.txt\nfile\tlink");
  EXPECT_EQ(list_files_tool({{"path", "tree/B"}}, context()), "");
  EXPECT_EQ(list_files_tool({{"path", "nope"}}, context()),
            std::unexpected("list " + shown("nope") + ": No such file or directory (os error 2)"));

  for (int i = 0; i < 2000; ++i) write("many/f" + std::to_string(i), "");
  auto many = list_files_tool({{"directory", "many"}}, context());
  ASSERT_TRUE(many);
  // 500 lines joined by newlines, with none at the end, contain 499 of them.
  EXPECT_EQ(std::count(many->begin(), many->end(), '\n'), 499);

  // Without arguments: the workspace root.
  auto root = list_files_tool(json::object(), context());
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, "dir\tmany\ndir\ttree");
}

TEST(ToolArgs, LookupsJoinsAndCuts) {
  const json args = {{"a", ""}, {"b", 3}, {"c", "C"}, {"input", "I"}};
  // This lookup skips the empty "a" and the number "b" and reaches "C". When none of the named
  // keys has a text, "input" is tried last.
  EXPECT_EQ(tool_arg_text(args, {"a", "b", "c"}), "C");
  EXPECT_EQ(tool_arg_text(args, {"a", "b"}), "I");
  EXPECT_EQ(tool_arg_text(json::array(), {"a"}), std::nullopt);
  EXPECT_EQ(tool_arg_text({{"input", ""}}, {"a"}), std::nullopt);

  struct U64 {
    json value;
    std::optional<std::uint64_t> expected;
  };
  // Whole numbers and decimal texts with at most a leading plus are accepted. The twenty-digit
  // text is 2^64, one more than the type can hold.
  const U64 numbers[] = {
      {7, 7u},    {"2", 2u}, {"+12", 12u}, {-1, {}},   {1.5, {}},
      {"-1", {}}, {"+", {}}, {"", {}},     {" 3", {}}, {"18446744073709551616", {}},
      {true, {}}};
  for (const auto& n : numbers) EXPECT_EQ(tool_arg_u64(n.value), n.expected) << n.value;

  EXPECT_EQ(join_tool_path("/w", "src/a.rs"), "/w/src/a.rs");
  // An absolute path replaces the root instead of being appended to it.
  EXPECT_EQ(join_tool_path("/w", "/etc/x"), "/etc/x");
  EXPECT_EQ(join_tool_path(std::nullopt, "src/a.rs"), "src/a.rs");

  EXPECT_EQ(cut_tool_output("abcd", 4), "abcd");
  EXPECT_EQ(cut_tool_output("abcde", 4), "abcd\n\xE2\x80\xA6[truncated]");
  // Two bytes would take in "a" and half of "é", so only "a" is kept.
  EXPECT_EQ(cut_tool_output("a\xC3\xA9", 2), "a\n\xE2\x80\xA6[truncated]");
}

}  // namespace
}  // namespace zelk::tools
