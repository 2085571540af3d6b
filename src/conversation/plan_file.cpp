#include "conversation/plan_file.h"

#include <mutex>
#include <system_error>

#include "conversation/plan_render.h"
#include "conversation/plan_state.h"
#include "platform/regular_file.h"
#include "runtime/files.h"
#include "text/utf8.h"

namespace zelk::conversation {
namespace fs = std::filesystem;

namespace {

// A plan of many thousands of steps is still far below this; anything larger is not a
// plan file and would only tie up the conversation table while it is read.
constexpr std::size_t kMaxPlanFileBytes = 16 * 1024 * 1024;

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

}  // namespace

std::optional<fs::path> plan_file_path(const std::optional<std::string>& workspace_root) {
  if (!workspace_root) return std::nullopt;
  const std::string_view root = text::trim_whitespace(*workspace_root);
  if (root.empty()) return std::nullopt;
  return fs::path(root) / ".zelk" / "plans" / "active-plan.md";
}

void sync_plan_file(const std::optional<std::string>& workspace_root, const SessionMemory& memory) {
  const auto path = plan_file_path(workspace_root);
  if (!path) return;
  std::error_code ec;
  if (!plan_has_content(memory)) {
    fs::remove(*path, ec);
    return;
  }
  const std::string text = render_plan_file(memory);
  fs::create_directories(path->parent_path(), ec);
  run_write_hook(*path);
  // A temporary sibling renamed over the file: a reader, another save or a failed write
  // never sees half a plan, and a symbolic link in the file's place is replaced, not
  // followed. Errors are ignored as the conversation's save must go on.
  (void)runtime::write_file_atomic(*path, text, 0644);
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
  const auto path = plan_file_path(workspace_root);
  if (!path) return std::nullopt;
  auto file = platform::read_regular_file_head(*path, kMaxPlanFileBytes);
  if (!file || !file->complete || !text::is_valid_utf8(file->bytes)) return std::nullopt;
  ImportedPlan plan = parse_plan_markdown(file->bytes, kDefaultPlanTitle);
  apply_imported_plan(memory, plan);
  return plan;
}

void set_plan_file_write_hook_for_tests(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(hook_mutex);
  write_hook = std::move(hook);
}

}  // namespace zelk::conversation
