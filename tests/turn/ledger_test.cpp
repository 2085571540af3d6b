// The efficiency ledger file: appends that never rewrite, rotation past 2 MiB, newest-first
// readers that skip damaged lines, and the summary.
#include "turn/ledger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/host_folders.h"
#include "support/temp_folder.h"

namespace zelk::turn {
namespace {

using zelk::testing::read_file_bytes;

namespace fs = std::filesystem;
using conversation::EfficiencyLedgerEntry;

// The timestamp is fixed so that two entries built from the same arguments serialise to identical
// lines. Tests rely on this when they rebuild an entry to work out the expected file content or
// size.
EfficiencyLedgerEntry entry(std::string id, std::uint32_t tools = 0) {
  EfficiencyLedgerEntry e;
  e.created_at = "2026-01-01T00:00:00+00:00";
  e.conversation_id = std::move(id);
  e.tool_count = tools;
  return e;
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
// are on file before the next read, and binary mode keeps line endings and sizes exact. The parent
// folder must already exist, hence the create_directories calls before it.
void write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

class LedgerTest : public ::testing::Test {
 protected:
  zelk::testing::TempFolder folder;
  // Must stay declared after folder, because this initialiser reads the folder's path.
  agent_state::EfficiencyLedger ledger = new_efficiency_ledger(folder.path() / "host");
};

TEST(LedgerLine, KeysInRecordOrderAndReadBack) {
  auto e = entry("c1", 3);
  e.model = "gpt";
  e.honesty = "ok";
  const std::string line = efficiency_entry_line(e);
  EXPECT_TRUE(line.starts_with(R"({"schema":"zelk_efficiency_v1","created_at":)")) << line;
  // An unset optional is written as an explicit null, so each line carries the full set of keys up
  // to notes.
  EXPECT_TRUE(line.ends_with(R"("scout_digest_present":false,"notes":null})")) << line;
  auto back = parse_efficiency_entry(line);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->schema, "zelk_efficiency_v1");
  EXPECT_EQ(back->conversation_id, "c1");
  EXPECT_EQ(back->model, "gpt");
  EXPECT_EQ(back->tool_count, 3u);

  // Defaults for the optional keys; required keys, repeats and trailing text refuse.
  auto minimal = parse_efficiency_entry(
      R"({"created_at":"t","duration_ms":0,"tool_count":1,"mutating_tool_count":0,)"
      R"("failed_tool_count":0,"browser_tool_count":0,"test_like_count":0,)"
      R"("claimed_done":true,"missing_verify":false,"extra":[1]})");
  // The unknown key "extra" is skipped along with its array value, and the absent schema takes its
  // default.
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->schema, "zelk_efficiency_v1");
  EXPECT_FALSE(minimal->honesty);
  EXPECT_FALSE(parse_efficiency_entry(R"({"tool_count":1})"));
  // Dropping the closing brace and adding a second "model" gives a well-formed object whose only
  // fault is the repeated key.
  EXPECT_FALSE(parse_efficiency_entry(line.substr(0, line.size() - 1) + R"(,"model":"x"})"));
  EXPECT_FALSE(parse_efficiency_entry(line + " x"));
}

TEST(LedgerLine, ArrayFormMayStopAfterTheLastRequiredField) {
  // schema .. missing_verify: the fourteen values through the last required field.
  const std::string required = R"(["s","t",null,null,null,null,5,1,0,0,0,0,true,false)";
  // Four of the eighteen fields are left out here. They take their defaults: false for the flag,
  // empty for the optional texts.
  auto short_form = parse_efficiency_entry(required + "]");
  ASSERT_TRUE(short_form) << short_form.error();
  EXPECT_EQ(short_form->schema, "s");
  // Values are matched by position: 5 is the seventh, duration_ms, and the 1 after it is
  // tool_count.
  EXPECT_EQ(short_form->duration_ms, 5u);
  EXPECT_FALSE(short_form->scout_digest_present);
  EXPECT_FALSE(short_form->notes);
  auto whole = parse_efficiency_entry(required + R"(,"ok","keep",true,"n"])");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->notes, "n");
  EXPECT_TRUE(whole->scout_digest_present);

  // Eight values end before the required fields do. The message names the full count of 18,
  // although 14 would have been enough.
  auto cut = parse_efficiency_entry(R"(["s","t",null,null,null,null,5,1])");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with(
      "invalid length 8, expected struct EfficiencyLedgerEntry with 18 elements"))
      << cut.error();
  // A nineteenth value is refused, not ignored, unlike an unknown key in the object form.
  EXPECT_FALSE(parse_efficiency_entry(required + R"(,"ok","keep",true,"n",1])"));
}

TEST(LedgerLine, NestingStopsAtTheHundredTwentySeventhLevel) {
  const std::string fields =
      R"("created_at":"t","duration_ms":0,"tool_count":1,"mutating_tool_count":0,)"
      R"("failed_tool_count":0,"browser_tool_count":0,"test_like_count":0,)"
      R"("claimed_done":true,"missing_verify":false)";
  // The entry's object is level 1; the skipped value adds `levels` more.
  auto nested = [&](int levels) {
    // nested(2) ends in "x":[[]]}, which is three levels deep with the object counted.
    return "{" + fields + R"(,"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // 126 arrays inside the object make 127 levels, the deepest accepted; one more array makes 128
  // and is refused. The limit holds even though the value belongs to a key that is skipped.
  EXPECT_TRUE(parse_efficiency_entry(nested(126)));
  EXPECT_FALSE(parse_efficiency_entry(nested(127)));
}

// A ledger that was never written is a normal state, not an error: the reader gives an empty list
// and the summary gives zero counts.
TEST_F(LedgerTest, MissingFileReadsEmpty) {
  auto read = read_recent_ledger_entries(ledger, 20);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
  auto summary = summarize_efficiency_ledger(ledger);
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)["entries_sampled"], 0);
  EXPECT_EQ((*summary)["low_efficiency"], 0);
  EXPECT_EQ((*summary)["recompute"], 0);
  EXPECT_EQ((*summary)["enabled"], true);
}

TEST_F(LedgerTest, AppendsOneLinePerEntryCreatingTheFolder) {
  ASSERT_TRUE(append_efficiency_ledger(ledger, entry("a")));
  ASSERT_TRUE(append_efficiency_ledger(ledger, entry("b")));
  const std::string content = read_file_bytes(ledger.path);
  // Every line, the last included, ends in a newline, so the next append starts on a line of its
  // own.
  EXPECT_EQ(content,
            efficiency_entry_line(entry("a")) + "\n" + efficiency_entry_line(entry("b")) + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(ledger.path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  agent_state::EfficiencyLedger off = ledger;
  off.enabled = false;
  // Appending to a disabled ledger reports success and leaves the file untouched, so callers need
  // not test the flag first.
  ASSERT_TRUE(append_efficiency_ledger(off, entry("c")));
  EXPECT_EQ(read_file_bytes(ledger.path), content);
}

TEST_F(LedgerTest, AppendKeepsTheSameFileSoAConcurrentReaderNeverSeesItReplaced) {
  ASSERT_TRUE(append_efficiency_ledger(ledger, entry("a")));
  struct stat before {};
  ASSERT_EQ(::stat(ledger.path.c_str(), &before), 0);
  // Replacing the file by a rename would give the path a new inode, and a reader holding the old
  // one open would miss later lines.
  ASSERT_TRUE(append_efficiency_ledger(ledger, entry("b")));
  struct stat after {};
  ASSERT_EQ(::stat(ledger.path.c_str(), &after), 0);
  // Same inode: appended in place, not rewritten through a temporary sibling.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(LedgerTest, RotatesOnlyPastTwoMebibytes) {
  fs::create_directories(ledger.path.parent_path());
  const fs::path rotated = ledger.path.string() + ".1";
  // A file of exactly the limit does not rotate. The newlines are blank lines, which only supply
  // size.
  write(ledger.path, std::string(kLedgerRotateBytes, '\n'));
  ASSERT_TRUE(append_efficiency_ledger(ledger, entry("kept")));
  EXPECT_FALSE(fs::exists(rotated));
  // The size is judged before the new line is added, so the file may end up past the limit by that
  // line and its newline.
  EXPECT_EQ(fs::file_size(ledger.path),
            kLedgerRotateBytes + efficiency_entry_line(entry("kept")).size() + 1);

  // An earlier rotated file is put in place to show that rotation replaces it. The size checked
  // below leaves no room for the old text, so one old generation is kept.
  write(rotated, "old generation\n");
  write(ledger.path, std::string(kLedgerRotateBytes + 1, '\n'));
  ASSERT_TRUE(append_efficiency_ledger(ledger, entry("fresh")));
  EXPECT_EQ(fs::file_size(rotated), kLedgerRotateBytes + 1);
  EXPECT_EQ(read_file_bytes(ledger.path), efficiency_entry_line(entry("fresh")) + "\n");
}

TEST_F(LedgerTest, ReadersTakeTheNewestLines) {
  fs::create_directories(ledger.path.parent_path());
  std::string content;
  for (int i = 1; i <= 250; ++i) {
    // Odd entries end in CRLF and even ones in LF; both must parse.
    content += efficiency_entry_line(entry(std::to_string(i))) + (i % 2 ? "\r\n" : "\n");
    // Broken JSON, a blank line and an object without its required keys go between entries 240 and
    // 241, inside the window read below.
    if (i == 240) content += "{broken\n   \n{\"tool_count\":1}\n";
  }
  write(ledger.path, content);
  auto tail = read_recent_ledger_entries(ledger, 20);
  ASSERT_TRUE(tail) << tail.error();
  ASSERT_EQ(tail->size(), 20u);
  // Damaged lines use up no places in the requested count. If they did, the 20 would be 241 to
  // 250, the three bad lines and 234 to 240, and the first would be 234. The result runs from
  // oldest to newest.
  EXPECT_EQ(tail->front().conversation_id, "231");
  EXPECT_EQ(tail->back().conversation_id, "250");

  auto summary = summarize_efficiency_ledger(ledger);
  ASSERT_TRUE(summary);
  // The summary samples at most 200 entries, although 250 good ones are present.
  EXPECT_EQ((*summary)["entries_sampled"], 200);
  EXPECT_EQ((*summary)["path"], ledger.path.string());
}

TEST_F(LedgerTest, SummaryCounts) {
  // Low efficiency through a missing verification alone: this entry has no tools counted.
  auto low_missing = entry("a");
  low_missing.claimed_done = true;
  low_missing.missing_verify = true;
  // Low efficiency through the tool count alone: nine tools are too many for a finished claim,
  // while the seven of the next entry are not.
  auto low_many_tools = entry("b", 9);
  low_many_tools.claimed_done = true;
  auto fine_seven_tools = entry("c", 7);
  fine_seven_tools.claimed_done = true;
  // Nine tools without a claim of being done do not count as low efficiency. Its disposition is
  // counted separately, under recompute.
  auto not_claimed = entry("d", 9);
  not_claimed.disposition = "recompute";
  for (const auto& e : {low_missing, low_many_tools, fine_seven_tools, not_claimed}) {
    ASSERT_TRUE(append_efficiency_ledger(ledger, e));
  }
  auto summary = summarize_efficiency_ledger(ledger);
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)["low_efficiency"], 2);
  EXPECT_EQ((*summary)["recompute"], 1);
  EXPECT_EQ((*summary)["entries_sampled"], 4);
}

TEST_F(LedgerTest, InvalidUtf8FailsTheRead) {
  fs::create_directories(ledger.path.parent_path());
  // The byte 0xff never occurs in UTF-8. Unlike broken JSON, which is skipped, it fails the whole
  // read, so the good entry before it is not returned either.
  write(ledger.path, efficiency_entry_line(entry("a")) + "\n\xff\xfe\n");
  EXPECT_FALSE(read_recent_ledger_entries(ledger, 5));
  EXPECT_FALSE(summarize_efficiency_ledger(ledger));
}

// The newest lines are read from the end: what lies before them is never read.
TEST_F(LedgerTest, ReadersStopAtTheOldestLineTheyNeed) {
  fs::create_directories(ledger.path.parent_path());
  // The undecodable line comes first, so it does harm only if a reader goes back that far.
  std::string content = "\xff\xfe unreadable\n";
  for (int i = 1; i <= 3; ++i) content += efficiency_entry_line(entry(std::to_string(i))) + "\n";
  write(ledger.path, content);
  auto tail = read_recent_ledger_entries(ledger, 3);
  ASSERT_TRUE(tail) << tail.error();
  ASSERT_EQ(tail->size(), 3u);
  EXPECT_EQ(tail->front().conversation_id, "1");
  EXPECT_EQ(tail->back().conversation_id, "3");
  // A fourth entry can only be looked for in the oldest line, so this request reaches the bad
  // bytes and fails.
  EXPECT_FALSE(read_recent_ledger_entries(ledger, 4));
}

}  // namespace
}  // namespace zelk::turn
