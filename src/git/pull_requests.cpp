/*
 * Runs gh for the front end's pull request commands and shapes what it prints into answers. Each
 * handler resolves the project folder first, then reads the arguments it needs, and starts gh
 * last, so a refused argument starts no gh run. Listings and checks pass through row readers,
 * while a diff or a merge hands gh's text back as one JSON string. A failed run is an error to
 * most handlers; the checks and sign-in handlers turn it into an ordinary answer.
 */
#include "git/pull_requests.h"

#include <nlohmann/json.hpp>

#include "git/github_rows.h"
#include "json/args.h"
#include "text/utf8.h"

namespace zelk::git {
namespace {

using nlohmann::json;
using protocol::Answer;
using protocol::Error;

// gh prints just the fields named here, so a field that pr_rows_from_output is to find has to be
// in this list.
constexpr const char* kPrListFields =
    "number,title,state,url,updatedAt,author,isDraft,headRefName,baseRefName";

// "pr_number" decides whenever it is present, even when it holds no number.
Result<std::string> pr_number(const json& args) {
  const json* value = nullptr;
  if (args.is_object()) {
    if (auto it = args.find("pr_number"); it != args.end()) {
      value = &*it;
    } else if (auto alt = args.find("prNumber"); alt != args.end()) {
      value = &*alt;
    }
  }
  auto number = zelk::json::value_as_u64(value);
  if (!number) return std::unexpected(Error::invalid_argument("prNumber required"));
  // Printing the parsed unsigned number means gh gets plain digits, never request text that could
  // begin with a dash and be read as an option.
  return std::to_string(*number);
}

// The match is exact and case-sensitive, and any other text squashes: "rebase" gives "--rebase",
// "Rebase" gives "--squash". One of the three is always passed, because gh run without a terminal
// does not choose a merge method itself.
const char* merge_option(const std::string& strategy) {
  if (strategy == "merge") return "--merge";
  if (strategy == "rebase") return "--rebase";
  return "--squash";
}

}  // namespace

Answer git_pr_list(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto run = git.run_gh(*folder, {"pr", "list", "--limit", "20", "--json", kPrListFields});
  if (!run) return std::unexpected(run.error());
  return pr_rows_from_output(*run);
}

Answer git_pr_diff(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto number = pr_number(args);
  if (!number) return std::unexpected(number.error());
  auto run = git.run_gh(*folder, {"pr", "diff", *number});
  if (!run) return std::unexpected(run.error());
  return json(*run);
}

Answer git_pr_status(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto number = pr_number(args);
  if (!number) return std::unexpected(number.error());
  // A pull request without checks makes gh fail; that reads as no checks.
  auto run = git.run_gh(*folder, {"pr", "checks", *number, "--json", "name,state,link"});
  // Any failed run takes this path, a time-out too: the text becomes an empty JSON array and goes
  // through the same reader as real output.
  return check_rows_from_output(run ? *run : std::string("[]"));
}

Answer git_pr_create(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto title = zelk::json::arg_string_any(args, {"title"});
  if (!title) return std::unexpected(Error::invalid_argument("title required"));
  // The body is passed on even when empty, since gh without a terminal needs both a title and a
  // body and cannot ask for them.
  const auto body = zelk::json::arg_string_any(args, {"body"}).value_or("");
  // With no base in the request the target is the literal "main"; gh's own choice of base is not
  // used, as "--base" is always given.
  const auto base =
      zelk::json::arg_string_any(args, {"base", "base_branch", "baseBranch"}).value_or("main");
  std::vector<std::string> gh_args = {"pr",     "create", "--title", *title,
                                      "--body", body,     "--base",  base};
  if (zelk::json::arg_bool_any(args, {"draft"}, false)) gh_args.push_back("--draft");
  auto run = git.run_gh(*folder, std::move(gh_args));
  if (!run) return std::unexpected(run.error());
  return json{{"base_branch", base},
              {"body", body},
              {"head_branch", ""},
              {"title", *title},
              {"url", text::trim_whitespace(*run)}};
}

Answer git_pr_merge(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto number = pr_number(args);
  if (!number) return std::unexpected(number.error());
  const auto strategy = zelk::json::arg_string_any(args, {"strategy"}).value_or("squash");
  std::vector<std::string> gh_args = {"pr", "merge", *number, merge_option(strategy)};
  // The branch outlives the merge unless the request asks for its removal.
  if (zelk::json::arg_bool_any(args, {"deleteBranch", "delete_branch"}, false)) {
    gh_args.push_back("--delete-branch");
  }
  auto run = git.run_gh(*folder, std::move(gh_args));
  if (!run) return std::unexpected(run.error());
  return json(*run);
}

Answer git_gh_status(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto run = git.run_gh(*folder, {"auth", "status"});
  // A failed run is an answer here, not an error. The details tell the cases apart: "gh timed out"
  // for a time-out, "gh failed: " and gh's message for a non-zero exit.
  if (!run) {
    return json{{"authenticated", false}, {"available", false}, {"details", run.error().text}};
  }
  return json{
      {"authenticated", true}, {"available", true}, {"details", text::trim_whitespace(*run)}};
}

}  // namespace zelk::git
