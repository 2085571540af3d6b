/*
 * Lints changed files and comments on pull requests, with git and gh run as child processes.
 * lint_changes_reply takes its paths from the arguments, or from git status through
 * porcelain_paths, and hands them to run_linters. pr_comment_reply picks the body and wraps the
 * outcome of post_pr_comment, which asks gh for the branch's pull request number before it
 * comments on that number. The caller's cancellation token goes down to the git and gh runs.
 */
#include "alignment/change_tools.h"

#include <nlohmann/json.hpp>

#include "alignment/lint_run.h"
#include "alignment/request_lists.h"
#include "alignment/tool_binary.h"
#include "git/quoted_paths.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "platform/process_runner.h"
#include "services/git_runner.h"
#include "text/utf8.h"
#include "tools/builtin_args.h"

namespace zelk::alignment {
namespace {

using nlohmann::json;

constexpr std::chrono::seconds kGitLimit{30};
constexpr std::chrono::seconds kGhLimit{60};
constexpr std::size_t kBodyBytes = 12288;
constexpr std::size_t kErrorChars = 240;

// A failure gives no paths instead of an error, so the caller then lints an empty list.
std::vector<std::string> git_changed_paths(
    const std::string& root, const std::optional<runtime::CancellationToken>& cancel) {
  auto checked = services::root_checked_by_caller(root);
  if (!checked) return {};
  services::GitRunLimits limits;
  limits.timeout = kGitLimit;
  limits.cancel = cancel;
  auto output = services::run_git(*checked, services::git_reads({"status", "--porcelain"}), limits);
  // A run that timed out may have written only part of its list, so its output is dropped.
  if (!output || output->timed_out) return {};
  return porcelain_paths(output->stdout);
}

// A gh that ran and failed still comes back as output, so callers must check exit_code and read
// stderr themselves.
std::expected<platform::ProcessOutput, std::string> run_gh(
    const std::string& gh, const std::string& root, std::vector<std::string> args,
    const std::optional<runtime::CancellationToken>& cancel) {
  platform::ProcessRequest request;
  request.program = gh;
  request.args = std::move(args);
  request.cwd = root;
  request.timeout = kGhLimit;
  request.cancel = cancel;
  // Keeps git, when gh starts it, from asking for credentials on a terminal and waiting there
  // until the time limit.
  request.env = {{"GIT_TERMINAL_PROMPT", "0"}};
  request.ends_with_host = true;
  return platform::run_process(request);
}

std::string first_chars_trimmed(std::string_view text) {
  return std::string(text::take_chars(text::trim_whitespace(text), kErrorChars));
}

std::string comment_text(std::string_view body) {
  std::string text(text::trim_whitespace(body));
  // The limit counts bytes, so the cut can fall inside a multi-byte character, and the partial one
  // is dropped. The marker and the footer come on top of the 12288 bytes.
  if (text.size() > kBodyBytes) {
    text = std::string(text::without_cut_last_char(std::string_view(text).substr(0, kBodyBytes))) +
           "\n…[truncated]";
  }
  return text + "\n\n— posted by zelk (`zelk_pr_comment`)";
}

}  // namespace

std::optional<std::string> porcelain_line_path(std::string_view line) {
  // Two status letters and a space come before the path: " M src/a.cpp" gives "src/a.cpp". Four
  // characters are the least that leaves a path.
  if (line.size() < 4) return std::nullopt;
  const std::string_view text = text::trim_whitespace(line.substr(3));
  if (text.empty()) return std::nullopt;
  return git::read_status_paths(text).path;
}

std::vector<std::string> porcelain_paths(std::string_view output) {
  std::vector<std::string> out;
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // Without a line end the whole rest was the line, and the emptied view ends the loop.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto path = porcelain_line_path(line)) out.push_back(std::move(*path));
  }
  return out;
}

std::string lint_changes_reply(const std::string& root, const json& args,
                               LinterSources sources,
                               const std::optional<runtime::CancellationToken>& cancel) {
  auto paths = first_listed_texts(args, {"paths", "changed_paths"});
  if (!paths) paths = git_changed_paths(root, cancel);
  json result = lint_result_json(run_linters(root, *paths, lint_time_limit(), sources, cancel));
  result["skipped"] = result["skips"];
  return zelk::json::dump_compact(result);
}

std::expected<std::string, std::string> pr_comment_reply(
    const std::string& root, const json& args,
    const std::optional<runtime::CancellationToken>& cancel) {
  const json* body = tools::tool_arg_first_present(args, {"body", "text", "comment", "input"});
  if (body == nullptr || !body->is_string()) return std::unexpected("body required");
  auto posted = post_pr_comment(root, body->get<std::string>(), cancel);
  // A failed post is still a reply, with its error inside the JSON; the unexpected result is kept
  // for a missing body.
  json reply = posted ? json{{"ok", true}, {"message", *posted}}
                      : json{{"ok", false}, {"error", posted.error()}};
  return zelk::json::dump_compact(reply);
}

std::expected<std::string, std::string> post_pr_comment(
    const std::string& root, std::string_view body,
    const std::optional<runtime::CancellationToken>& cancel) {
  auto gh = find_tool_binary("gh");
  if (!gh) return std::unexpected("gh not installed · winget install GitHub.cli");

  auto view = run_gh(*gh, root, {"pr", "view", "--json", "url,number"}, cancel);
  if (!view) return std::unexpected(view.error());
  if (view->exit_code != 0) {
    // What gh wrote to stderr is preferred; the fixed text stands in only when that is blank.
    std::string err = first_chars_trimmed(view->stderr);
    return std::unexpected(err.empty() ? "no pull request for this branch" : err);
  }
  auto parsed = zelk::json::parse_text(view->stdout);
  if (!parsed) return std::unexpected("gh pr view: " + parsed.error().to_string());
  auto number = zelk::json::value_as_u64(zelk::json::member(*parsed, "number"));
  if (!number) return std::unexpected("no pull request for this branch");
  // `url` points into `parsed`, which must live until the message is built.
  const json* url = zelk::json::member(*parsed, "url");

  // Naming the number keeps the comment on the pull request just viewed, even if another branch is
  // checked out between the two runs.
  auto comment = run_gh(
      *gh, root, {"pr", "comment", std::to_string(*number), "--body", comment_text(body)}, cancel);
  if (!comment) return std::unexpected(comment.error());
  if (comment->exit_code != 0) return std::unexpected(first_chars_trimmed(comment->stderr));
  std::string message = "commented on PR #" + std::to_string(*number);
  // The comment is already posted here, so a missing url only shortens the message.
  if (url != nullptr && url->is_string()) message += " (" + url->get<std::string>() + ")";
  return message;
}

}  // namespace zelk::alignment
