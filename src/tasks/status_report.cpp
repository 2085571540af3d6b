/*
 * Gathers what can be seen of a task's work into one JSON report. task_status_report copies the
 * task out of the registry, checks its working root and only then lets the git helpers run there;
 * gh and the stored tool events are asked separately. A missing id or an unknown task is answered
 * as an error. After that a source that fails only leaves its own part null, empty or explained by
 * a note, and the rest is still reported.
 */
#include "tasks/status_report.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <nlohmann/json.hpp>

#include "conversation/conversations.h"
#include "core/service.h"
#include "json/args.h"
#include "json/optional_value.h"
#include "store/store.h"
#include "tasks/task_lookup.h"
#include "tasks/task_programs.h"
#include "text/utf8.h"

namespace zelk::tasks {
namespace {

using services::git_reads;

using Json = nlohmann::json;
using protocol::Error;

constexpr std::size_t kDiffStatChars = 800;
constexpr std::size_t kGhDetailChars = 300;
// This limit goes into the store query, while the character limits cut text that has already been
// read.
constexpr std::int64_t kRecentToolEvents = 12;
constexpr std::size_t kToolEventSummaryChars = 80;

// clean becomes true only when git status ran and printed nothing, so false also covers a state
// that could not be read.
struct TreeStatus {
  std::string summary;
  bool clean = false;
  Json notes = Json::array();
};

// On a detached HEAD git prints the word "HEAD", and that is what gets reported. When git fails,
// as in a repository without commits, the branch recorded in the task stands in.
std::optional<std::string> current_branch(const AgentTask& task,
                                          const services::CheckedRoot& root) {
  auto run = run_task_git_program(root, git_reads({"rev-parse", "--abbrev-ref", "HEAD"}));
  if (run && run->exit_code == 0) return std::string(text::trim_whitespace(run->stdout));
  return task.worktree_branch;
}

// Every line break ends a line, and text after the last one is one more line.
std::size_t line_count(std::string_view out) {
  std::size_t lines = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
  // "a\nb" has one break and an unfinished line, so 2; "a\nb\n" has two breaks and also gives 2;
  // empty output gives 0.
  if (!out.empty() && out.back() != '\n') ++lines;
  return lines;
}

TreeStatus tree_status(const services::CheckedRoot& root) {
  TreeStatus status;
  auto run = run_task_git_program(root, git_reads({"status", "--porcelain=v1"}));
  if (!run) {
    status.summary = "n/a";
    status.notes.push_back("git missing: " + run.error());
  } else if (run->exit_code != 0) {
    status.summary = "git status failed";
    status.notes.push_back(std::string(text::trim_whitespace(run->stderr)));
  } else if (const std::size_t lines = line_count(run->stdout); lines == 0) {
    status.summary = "clean";
    status.clean = true;
  } else {
    status.summary = std::to_string(lines) + " changed path(s)";
  }
  return status;
}

// A plain git diff compares the working files with the index, so staged changes and untracked
// files do not show. The result can be null while tree_status counts changed paths.
Json diff_stat(const services::CheckedRoot& root) {
  auto run = run_task_git_program(root, git_reads({"diff", "--stat"}));
  if (!run || run->exit_code != 0) return nullptr;
  const std::string_view stat = text::trim_whitespace(run->stdout);
  if (stat.empty()) return nullptr;
  // stat only points into the output held by run, so the text is copied before run goes away.
  return std::string(text::take_chars(stat, kDiffStatChars));
}

// gh runs only in a folder that passed the root check.
Json gh_status(TaskService& service, const std::string& folder) {
  auto checked = check_task_root(service, folder);
  if (!checked) {
    // available is false here too, so it means that gh could not be asked, not that it is not
    // installed.
    return Json{{"available", false}, {"authenticated", false}, {"detail", checked.error().text}};
  }
  auto run = run_task_program({"gh", checked->text(), {"auth", "status"}});
  if (!run) return Json{{"available", false}, {"authenticated", false}, {"detail", "gh not found"}};
  return Json{{"available", true},
              {"authenticated", run->exit_code == 0},
              {"detail", std::string(text::take_chars(run->stderr, kGhDetailChars))}};
}

Json recent_tool_events(TaskService& service, const AgentTask& task) {
  Json events = Json::array();
  auto store = service.core().store_handle();
  if (!task.conversation_id || !store) return events;
  auto conn = store::lock_store_connection(*store);
  auto rows = conversation::list_tool_events(*conn, *task.conversation_id, kRecentToolEvents);
  if (!rows) return events;
  for (const auto& row : *rows) {
    // Stored bytes may not be valid UTF-8, on which nlohmann's dump throws by default, so they are
    // decoded before going into the report.
    const std::string summary = text::decode_utf8_lossy(row.summary);
    events.push_back(std::string(row.success ? "ok" : "err") + " " + row.tool_name + " " +
                     std::string(text::take_chars(summary, kToolEventSummaryChars)));
  }
  return events;
}

}  // namespace

protocol::Answer task_status_report(TaskService& service, const Json& args) {
  // Needed before find_task, which looks only in the registry and never in the store.
  service.load_once();
  auto task_id = json::arg_string_any(args, {"task_id", "taskId"});
  if (!task_id) return std::unexpected(Error::invalid_argument("task_id required"));
  auto project_path = json::arg_string_any(args, {"project_path", "projectPath"});
  auto task = find_task(service.registry(), *task_id);
  if (!task) return std::unexpected(Error::not_found("task not found: " + *task_id));

  const std::string& root = task_working_root(*task);
  // git runs only in a root that passes the check a given root would; otherwise the report
  // tells why, as it tells of a git that cannot run.
  std::optional<std::string> branch = task->worktree_branch;
  // These starting values are what the report shows when the root is refused: the recorded branch,
  // "n/a", not clean and no diff.
  TreeStatus status{.summary = "n/a"};
  Json diff = nullptr;
  if (auto checked = check_task_root(service, root)) {
    branch = current_branch(*task, *checked);
    status = tree_status(*checked);
    diff = diff_stat(*checked);
  } else if (std::error_code ec; !std::filesystem::exists(std::filesystem::symlink_status(root, ec))) {
    // A folder that is gone is no fence's doing: git cannot start in it.
    status.notes.push_back("git missing: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
  } else {
    // Something still exists at the path, if only a dangling link, since symlink_status does not
    // follow it; the check's own text tells why it was refused.
    status.notes.push_back(checked.error().text);
  }
  // Without a project path gh is asked in the primary root, even when the git results above come
  // from the task's worktree.
  Json gh = gh_status(service, project_path.value_or(task->primary_root));
  // isolation needs both conditions: a task in a worktree whose isolation is disabled reports
  // false.
  return Json{
      {"branch", json::from_optional(branch)},
      {"browser", nullptr},
      {"checkpoint_sha", json::from_optional(task->last_checkpoint_sha)},
      {"collected_at", task_time_now()},
      {"diff_stat", std::move(diff)},
      {"environment", environment_name(task->environment)},
      {"gh", std::move(gh)},
      {"git_clean", status.clean},
      {"git_status_summary", std::move(status.summary)},
      {"isolation", task->environment == TaskEnvironment::Worktree && !task->isolation_disabled},
      {"notes", std::move(status.notes)},
      {"recent_tool_events", recent_tool_events(service, *task)},
      {"root", root},
      {"task_id", task->id}};
}

}  // namespace zelk::tasks
