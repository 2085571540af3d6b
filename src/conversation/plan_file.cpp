#include "conversation/plan_file.h"

#include <map>
#include <mutex>
#include <system_error>

#include "conversation/plan_render.h"
#include "conversation/plan_state.h"
#include "platform/regular_file.h"
#include "runtime/files.h"
#include "services/path_policy.h"
#include "text/utf8.h"

namespace zelk::conversation {
namespace fs = std::filesystem;

namespace {

// A plan of many thousands of steps is still far below this; anything larger is not a
// plan file and would only tie up the conversation table while it is read.
constexpr std::size_t kMaxPlanFileBytes = 16 * 1024 * 1024;

constexpr std::string_view kPlanFileName = "active-plan.md";

std::mutex hook_mutex;
std::function<void(const fs::path&)> write_hook;

void run_write_hook(const fs::path& path) {
  std::function<void(const fs::path&)> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = write_hook;
  }
  if (hook) hook(path);
}

// What this process last wrote to each plan file. A plan-less save removes the file only
// while it still holds exactly that: a file the user wrote or edited is theirs. Held across
// each write and its record, so the record always matches the file's last write.
std::mutex written_mutex;
std::map<fs::path, std::string> written_texts;

// `path` resolved (links followed, missing names kept) when it lies inside the workspace
// root; none when it leads out of it or the root does not exist.
std::optional<fs::path> resolved_inside_root(const fs::path& path, std::string_view root_text) {
  const auto root = services::canonicalize_path(fs::path(root_text));
  const auto resolved = services::resolve_policy_path(path);
  if (!root || !resolved || !services::is_under_root(*resolved, *root)) return std::nullopt;
  return *resolved;
}

// The plan file's place with its folder resolved, when that folder lies inside the
// workspace root: a `.zelk` or `plans` that is a symbolic link out of the workspace gives
// none.
std::optional<fs::path> contained_plan_file(const std::optional<std::string>& workspace_root) {
  const auto path = plan_file_path(workspace_root);
  if (!path) return std::nullopt;
  const auto folder =
      resolved_inside_root(path->parent_path(), text::trim_whitespace(*workspace_root));
  if (!folder) return std::nullopt;
  return *folder / kPlanFileName;
}

void write_plan_text(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  run_write_hook(path);
  std::lock_guard lock(written_mutex);
  // A temporary sibling renamed over the file: a reader, another save or a failed write
  // never sees half a plan, and a symbolic link in the file's place is replaced, not
  // followed. Errors are ignored as the conversation's save must go on.
  if (runtime::write_file_atomic(path, text, 0644)) written_texts[path] = text;
}

void remove_written_plan(const fs::path& path) {
  std::lock_guard lock(written_mutex);
  const auto it = written_texts.find(path);
  if (it == written_texts.end()) return;
  const auto file = platform::read_regular_file_head(path, it->second.size() + 1);
  if (file && file->complete && file->bytes == it->second) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  written_texts.erase(it);
}

bool wrote_any_plan() {
  std::lock_guard lock(written_mutex);
  return !written_texts.empty();
}

}  // namespace

std::optional<fs::path> plan_file_path(const std::optional<std::string>& workspace_root) {
  if (!workspace_root) return std::nullopt;
  const std::string_view root = text::trim_whitespace(*workspace_root);
  if (root.empty()) return std::nullopt;
  return fs::path(root) / ".zelk" / "plans" / kPlanFileName;
}

void sync_plan_file(const std::optional<std::string>& workspace_root, const SessionMemory& memory) {
  sync_plan_file([&] { return workspace_root; }, memory);
}

void sync_plan_file(const std::function<std::optional<std::string>()>& workspace_root,
                    const SessionMemory& memory) {
  const bool has_plan = plan_has_content(memory);
  // Without a plan the only work is removing a file this process wrote: when it wrote none,
  // the folder need not even be resolved (every save of a plan-less chat comes here).
  if (!has_plan && !wrote_any_plan()) return;
  const auto path = contained_plan_file(workspace_root());
  if (!path) return;
  if (has_plan) {
    write_plan_text(*path, render_plan_file(memory));
  } else {
    remove_written_plan(*path);
  }
}

void apply_imported_plan(SessionMemory& memory, const ImportedPlan& plan) {
  if (plan.body) {
    memory.plan = plan.body;
  } else if (plan.title == kDefaultPlanTitle && !plan.steps.empty()) {
    // The default title only stood in for a missing text; taking it as the text would
    // add a "## Plan" section that the file never had.
    memory.plan.reset();
  } else {
    memory.plan = plan.title;
  }
  memory.plan_status = plan.status;
  memory.plan_steps = plan.steps;
}

std::optional<ImportedPlan> import_plan_file(const std::optional<std::string>& workspace_root,
                                             SessionMemory& memory) {
  const auto path = contained_plan_file(workspace_root);
  if (!path) return std::nullopt;
  // A plan file that is a link leading out of the workspace is not read either.
  if (!resolved_inside_root(*path, text::trim_whitespace(*workspace_root))) return std::nullopt;
  auto file = platform::read_carried_file(*path, kMaxPlanFileBytes);
  if (!file || !text::is_valid_utf8(*file)) return std::nullopt;
  ImportedPlan plan = parse_plan_markdown(*file, kDefaultPlanTitle);
  apply_imported_plan(memory, plan);
  return plan;
}

void set_plan_file_write_hook_for_tests(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(hook_mutex);
  write_hook = std::move(hook);
}

}  // namespace zelk::conversation
