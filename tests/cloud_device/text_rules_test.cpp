// The text rules of the link: shortening for the cloud, agent recognition from terminal
// titles, HEAD branches, the task reader, terminal input and escape stripping, dispositions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud_device/approvals.h"
#include "cloud_device/link.h"
#include "cloud_device/report_text.h"
#include "cloud_device/task.h"
#include "http/url.h"

namespace zelk::cloud_device {
namespace {

using Json = nlohmann::json;

// The limit counts characters, not bytes, and the ellipsis comes on top of it. "étés" is four
// characters in six bytes; a limit of 3 drops the first and gives the ellipsis plus "tés". Cutting
// by bytes could split a character.
TEST(TruncateForCloud, KeepsTheEndAndCountsCharacters) {
  EXPECT_EQ(truncate_for_cloud("abcdef", 4), "\u2026cdef");
  EXPECT_EQ(truncate_for_cloud("abcdef", 6), "abcdef");
  EXPECT_EQ(truncate_for_cloud("\u00e9t\u00e9s", 3), "\u2026t\u00e9s");
  EXPECT_EQ(truncate_for_cloud("\u00e9t\u00e9", 3), "\u00e9t\u00e9");
  // With a limit of 0 nothing of the text is left, but the ellipsis still shows that something was
  // cut.
  EXPECT_EQ(truncate_for_cloud("x", 0), "\u2026");
}

// Matching ignores case and finds a word inside a longer one, as in "mycodexrun". The word
// "cursor" alone is not enough; it needs "agent" with it. A title without a match gives no kind.
TEST(CliAgentKind, RecognisesAgentsFromTitles) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"\u2733 fixing tests", "morvek"},
      {"XMORVEK session", "morvek"},
      {"claude code", "claude"},
      {"mycodexrun", "codex"},
      {"google cli", "gemini"},
      {"cursor", std::nullopt},
      {"cursor agent", "cursor"},
      {"aider --yes", "aider"},
      {"bash", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [title, kind] : cases) {
    EXPECT_EQ(detect_cli_agent_kind(title), kind) << title;
  }
  // A recognised agent makes the terminal "cli", other interactive programs are "tui", and
  // whatever is left is "shell". An unknown kind still gets a general display name.
  EXPECT_EQ(classify_terminal_kind("Claude"), "cli");
  EXPECT_EQ(classify_terminal_kind("htop interactive"), "tui");
  EXPECT_EQ(classify_terminal_kind("bash"), "shell");
  EXPECT_EQ(cli_agent_display_name("grok"), "Grok");
  EXPECT_EQ(cli_agent_display_name("other"), "CLI Agent");
}

// Line ends are trimmed, "\r\n" included, and slashes within a branch name are kept. A full
// 40-digit commit is shortened to its first seven digits; six digits are not taken for a commit,
// and a tag reference is not a branch.
TEST(BranchFromHead, ReadsBranchesAndDetachedCommits) {
  EXPECT_EQ(branch_from_head("ref: refs/heads/feature/x\r\n"), "feature/x");
  EXPECT_EQ(branch_from_head("ref: refs/heads/main\n"), "main");
  EXPECT_EQ(branch_from_head("0123456789abcdef0123456789abcdef01234567\n"), "0123456");
  EXPECT_EQ(branch_from_head("ref: refs/heads/   "), std::nullopt);
  EXPECT_EQ(branch_from_head("abcdef"), std::nullopt);
  EXPECT_EQ(branch_from_head("ref: refs/tags/v1"), std::nullopt);
}

TEST(CloudTaskReader, NeedsAStringIdAndDoesNotFallBackPastAPresentKey) {
  EXPECT_FALSE(read_cloud_task(Json{{"id", ""}}));
  // The key "id" is present, so its wrong type ends the read even though "taskId" holds a usable
  // value. The fallback key is used only when the first one is absent.
  EXPECT_FALSE(read_cloud_task(Json{{"id", 7}, {"taskId", "t1"}}));
  EXPECT_FALSE(read_cloud_task(Json::array()));
  // Alternative spellings fill the same fields: "message" becomes the prompt and "workspace_id"
  // the workspace. A null reads as an absent value.
  auto task = read_cloud_task(
      Json{{"taskId", "t1"}, {"message", "hi"}, {"workspace_id", "w"}, {"surfaceId", nullptr}});
  ASSERT_TRUE(task);
  EXPECT_EQ(task->id, "t1");
  EXPECT_EQ(task->prompt, "hi");
  EXPECT_EQ(task->workspace_id, "w");
  EXPECT_EQ(task->surface_id, std::nullopt);
  const Json written = write_cloud_task(*task);
  EXPECT_EQ(written["workspaceId"], "w");
  // The writer puts out absent fields as null instead of leaving them out, so the object has eight
  // keys whatever the task holds.
  EXPECT_TRUE(written["surfaceId"].is_null());
  EXPECT_EQ(written.size(), 8u);
}

// The target is compared without regard to case. A mode of "terminal" has no effect, with or
// without a target.
TEST(CloudTaskTarget, OnlyTheTargetChoosesTheTerminal) {
  CloudTask task;
  task.target = "TERMINAL";
  task.mode = "agent";
  EXPECT_TRUE(is_terminal_target(task));
  task.target.reset();
  task.mode = "terminal";
  EXPECT_FALSE(is_terminal_target(task));
}

// The two functions run in sequence. A line is trimmed and ends in exactly one "\r", also when it
// came with "\n"; the raw prefix is removed and its text gets no "\r". Empty input stays empty, so
// it does not press Enter, and the snapshot marker types nothing.
TEST(TerminalInput, LinesRawTextAndSnapshots) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  ls  ", "ls\r"},
      {"ls\n", "ls\r"},
      {"__zelk_raw__:q", "q"},
      {"", ""},
      {"__zelk_terminal_snapshot__", ""},
  };
  for (const auto& [prompt, bytes] : cases) {
    EXPECT_EQ(ensure_carriage_return(parse_terminal_task_prompt(prompt)), bytes) << prompt;
  }
}

TEST(StripTerminalEscapes, DropsSequencesAndCarriageReturns) {
  // Colour sequences go whole and "\r\n" becomes "\n", while tabs stay. A title sequence may end
  // with BEL or with ESC and a backslash; both forms are removed along with the title.
  EXPECT_EQ(strip_terminal_escapes("\x1b[31mred\x1b[0m\r\nnext\tline"), "red\nnext\tline");
  EXPECT_EQ(strip_terminal_escapes("\x1b]0;title\x07text"), "text");
  EXPECT_EQ(strip_terminal_escapes("\x1b]0;title\x1b\\text"), "text");
  // ESC and the one character after it go; the rest is text.
  EXPECT_EQ(strip_terminal_escapes("a\x1b(Bb\x1b"), "aBb");
  // A sequence cut off by the end of the text is dropped, so its digits do not show up as output.
  EXPECT_EQ(strip_terminal_escapes("\x1b[12"), "");
}

// Words are trimmed and compared without case. "allowAlways" is Unknown and not Allow, so a
// standing permission does not settle a single call.
TEST(Disposition, OnlyExplicitWordsSettleACall) {
  const std::vector<std::pair<std::string, Disposition>> cases = {
      {" Rejected ", Disposition::Deny},   {"deny", Disposition::Deny},
      {"allowOnce", Disposition::Allow},   {" APPROVED", Disposition::Allow},
      {"allowAlways", Disposition::Unknown}, {"maybe", Disposition::Unknown},
      {"", Disposition::Unknown},
  };
  for (const auto& [word, expected] : cases) {
    EXPECT_EQ(parse_disposition(word), expected) << word;
  }
}

// The pause is two seconds to the power of the attempt: attempt 5 gives 32 seconds. Attempt 9
// would give 512 and is held at 60.
TEST(ReauthPause, DoublesUpToItsCap) {
  const LinkTimings timings;
  EXPECT_EQ(reauth_pause(timings, 1), std::chrono::seconds(2));
  EXPECT_EQ(reauth_pause(timings, 2), std::chrono::seconds(4));
  EXPECT_EQ(reauth_pause(timings, 5), std::chrono::seconds(32));
  EXPECT_EQ(reauth_pause(timings, 9), std::chrono::seconds(60));
}

// Slash, question mark, hash and blank are escaped, so an id stays one segment. Dots are normally
// left alone, as in "task-1_x.y~", but the segment ".." is escaped because URL handling would
// otherwise take it as a step up.
TEST(PathSegment, TaskIdsCannotChangeThePath) {
  EXPECT_EQ(http::encode_path_segment("a/b?c#d e"), "a%2Fb%3Fc%23d%20e");
  EXPECT_EQ(http::encode_path_segment(".."), "%2E%2E");
  EXPECT_EQ(http::encode_path_segment("task-1_x.y~"), "task-1_x.y~");
}

}  // namespace
}  // namespace zelk::cloud_device
