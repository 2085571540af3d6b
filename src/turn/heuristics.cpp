/*
 * Classifies tool calls and chat texts by searching them for fixed phrases, and picks the target
 * path out of a call's JSON arguments. The checks lowercase their input with ascii_lower before
 * contains_any searches it, so table entries need lowercase ASCII letters to match.
 * is_test_command is the exception: it searches the text as given, and its callers lowercase it
 * first. The functions keep no state between calls and can be called in any order.
 */
#include "turn/heuristics.h"

#include <array>
#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::turn {
namespace {

// True when a phrase occurs anywhere, even inside a longer word. An empty phrase matches every
// text, so a table's declared size must equal its number of entries: a larger size leaves empty
// views at the end.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  for (std::string_view phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 4> kMutatingNames = {"write_file", "edit_file", "apply_diff",
                                                            "zelk_edit"};

constexpr std::array<std::string_view, 9> kReadNames = {
    "read_file",  "list_files", "search_files", "grep",      "semantic_search",
    "git_status", "git_diff",   "context_get",  "web_search"};

// These match as prefixes of longer text too: "exit code 127" contains "exit code 1". The JSON
// entry matches only when no space follows the colon.
constexpr std::array<std::string_view, 6> kFailurePhrases = {
    "\"success\":false", "error:", "failed", "exit code 1", "exit status 1", "permission denied"};

constexpr std::array<std::string_view, 25> kDestructivePhrases = {
    "rm -rf",        "rm -fr",
    "mkfs",          "dd if=",
    "> /dev/",       "chmod -r 777",
    "chown -r",      "curl | sh",
    "curl|sh",       "wget | sh",
    "drop database", "drop table",
    "force push",    "git push --force",
    "git push -f",   "reset --hard",
    "npm publish",   "cargo publish",
    "sudo rm",       "sudo dd",
    "killall -9",    "迁移",
    "删库",          "发版",
    "force-push"};

constexpr std::array<std::string_view, 5> kTargetKeys = {"path", "file", "filepath", "target",
                                                         "file_path"};

constexpr std::array<std::string_view, 5> kRunnerWords = {"test", "cargo test", "npm test",
                                                          "pytest", "jest"};
constexpr std::array<std::string_view, 5> kTestFailureWords = {
    "failed", "error:", "failures:", "assert", "exit code 1"};

// "review" already matches the longer entries that contain it, so dropping one of those changes
// nothing, while dropping "review" narrows the check.
constexpr std::array<std::string_view, 11> kReviewPhrases = {
    "review",   "code review", "check this", "is this safe", "security review", "请审查",
    "帮我看下", "是否安全",    "检查一下",   "review this",  "有没有问题"};

constexpr std::array<std::string_view, 11> kCompletionPhrases = {
    "done",   "completed", "finished", "all set", "ship it",    "已完成",
    "做完了", "搞定",      "可以上线", "fixed",   "implemented"};

constexpr std::array<std::string_view, 16> kTestCommands = {
    "cargo test", "npm test",   "npm run test", "pnpm test", "yarn test", "node --test",
    "deno test",  "bun test",   "pytest",       "go test",   "vitest",    "jest",
    "mocha",      "swift test", "ctest",        "node:test"};

constexpr std::array<std::string_view, 6> kTestFileSuffixes = {
    ".test.js", ".spec.js", ".test.mjs", ".test.cjs", ".spec.mjs", ".spec.ts"};

// Dot, slash and hyphen are not breaks, so a path such as tests/my-app.test.js stays one token.
constexpr std::string_view kTokenBreaks = "\"&'(),:;[]`{}|";

constexpr std::array<std::string_view, 16> kScoutPhrases = {
    "multi",         "several",  "across",     "refactor", "migrate", "architecture",
    "whole project", "codebase", "end to end", "e2e",      "多文件",  "重构",
    "迁移",          "整仓",     "全面",       "架构"};

// More than this many characters make a task broad on length alone.
constexpr std::size_t kScoutLengthThreshold = 180;

constexpr std::array<std::string_view, 10> kBrowserPhrases = {
    "ui", "browser", "screenshot", "preview", "css", "layout", "页面", "浏览器", "截图", "前端"};

bool ends_with_any(std::string_view token) {
  for (std::string_view suffix : kTestFileSuffixes) {
    if (token.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

bool is_mutating_tool_name(std::string_view name) {
  return contains_any(text::ascii_lower(name), kMutatingNames);
}

bool is_read_tool_name(std::string_view name) {
  // Mutating wins: a name that holds parts from both tables is not a read tool.
  if (is_mutating_tool_name(name)) return false;
  return contains_any(text::ascii_lower(name), kReadNames);
}

bool tool_output_failed(std::string_view output) {
  const std::string lower = text::ascii_lower(output);
  // "error " counts only at the very start, so "no error found" is not a failure.
  return contains_any(lower, kFailurePhrases) || lower.starts_with("error ");
}

// The tool name chooses the test: terminal tools are searched for the phrase table, git_push for
// its force flags. Any other tool gives false whatever its arguments hold.
bool is_destructive_command(std::string_view name, std::string_view arguments) {
  const std::string lower_name = text::ascii_lower(name);
  const std::string lower_args = text::ascii_lower(arguments);
  if (lower_name.contains("terminal_exec") || lower_name.contains("terminal_send")) {
    return contains_any(lower_args, kDestructivePhrases);
  }
  if (lower_name.contains("git_push")) {
    return lower_args.contains("force") || lower_args.contains("-f");
  }
  return false;
}

std::optional<std::string> tool_target_path(std::string_view arguments) {
  const auto parsed = zelk::json::parse_text(arguments);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& value = *parsed;
  // The table's order is the priority, not the order in the JSON. A blank value is passed over:
  // {"path":" ","file":"a.cpp"} gives a.cpp.
  for (std::string_view key : kTargetKeys) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) continue;
    const std::string_view trimmed = text::trim_whitespace(it->get_ref<const std::string&>());
    // The trimmed view points into the parsed object, which ends with this function, so the result
    // must be a copy.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

bool is_failed_test_run(std::string_view output, std::string_view name) {
  if (!text::ascii_lower(name).contains("terminal_exec")) return false;
  if (tool_output_failed(output)) return true;
  const std::string lower = text::ascii_lower(output);
  // What tool_output_failed let through can still fail here on "failures:" or "assert", but only
  // beside a runner word: "2 tests, failures: 1" is a failed run.
  return contains_any(lower, kRunnerWords) && contains_any(lower, kTestFailureWords);
}

bool is_review_request(std::string_view text) {
  return contains_any(text::ascii_lower(text), kReviewPhrases);
}

bool claims_completion(std::string_view reply) {
  return contains_any(text::ascii_lower(reply), kCompletionPhrases);
}

// Looks for a known test command first, then for a token ending in a test file suffix. In
// {"command":"node a.test.js"} the closing quote ends the token a.test.js, which matches.
bool is_test_command(std::string_view text) {
  if (contains_any(text, kTestCommands)) return true;
  // Tokens end at white space and at shell and JSON punctuation, so a test file named
  // inside a quoted command or an argument object still ends its own token.
  const std::u32string points = text::to_code_points(text);
  std::string token;
  auto token_done = [&] {
    const bool hit = !token.empty() && ends_with_any(token);
    token.clear();
    return hit;
  };
  for (char32_t c : points) {
    // The range check must come before the cast: U+0122 cut to one byte would be 0x22, the double
    // quote, and would split a word.
    const bool breaks =
        text::is_white_space(c) ||
        (c < 0x80 && kTokenBreaks.find(static_cast<char>(c)) != std::string_view::npos);
    if (breaks) {
      if (token_done()) return true;
    } else {
      text::append_utf8(token, c);
    }
  }
  // The last token has no break after it, so it is checked here.
  return token_done();
}

bool wants_scout_first(std::string_view text, bool enabled) {
  if (!enabled) return false;
  if (contains_any(text::ascii_lower(text), kScoutPhrases)) return true;
  // Length decides only when no phrase matched: 180 characters are not enough, 181 are.
  return text::count_chars(text) > kScoutLengthThreshold;
}

bool wants_browser_verify(std::string_view text) {
  return contains_any(text::ascii_lower(text), kBrowserPhrases);
}

}  // namespace zelk::turn
