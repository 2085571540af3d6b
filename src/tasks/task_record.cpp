/*
 * Turns tasks into JSON and back, and holds the small rules for making a task and finding its
 * working folder. Reading first lines up fifteen value pointers, from either stored form, and then
 * one reader object takes them in that fixed order and remembers whether a rule was broken. The
 * name tables serve both directions, so writing and reading share one spelling.
 */
#include "tasks/task_record.h"

#include <array>
#include <nlohmann/json.hpp>

#include "json/optional_value.h"
#include "text/rfc3339.h"
#include "text/uuid.h"

namespace zelk::tasks {
namespace {

using Json = nlohmann::json;

// Each table is indexed by the enum's value, so its order must be that of the enum's declaration:
// FullAccess is 3 and gives "full_access". Renaming an entry makes bodies stored under the old
// name unreadable.
constexpr std::array<std::string_view, 4> kModeNames = {"plan", "ask", "automatic", "full_access"};
constexpr std::array<std::string_view, 5> kStatusNames = {"active", "awaiting_approval",
                                                          "completed", "failed", "delivered"};
constexpr std::array<std::string_view, 2> kEnvironmentNames = {"primary", "worktree"};

// The keys of the object form, in the order of the array form.
constexpr std::array<std::string_view, 15> kTaskKeys = {"id",
                                                        "title",
                                                        "goal",
                                                        "primary_root",
                                                        "environment",
                                                        "permission_mode",
                                                        "status",
                                                        "isolation_disabled",
                                                        "worktree_path",
                                                        "worktree_branch",
                                                        "conversation_id",
                                                        "checkpoint_ids",
                                                        "last_checkpoint_sha",
                                                        "created_at",
                                                        "updated_at"};

// A stored enumeration: its name, or an object whose one key is the name and holds null.
template <typename Enum, std::size_t N>
std::optional<Enum> read_task_enum(const Json& value,
                                   const std::array<std::string_view, N>& names) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = value.get_ptr<const std::string*>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    // The key belongs to the object, not to the temporary iterator, so the pointer stays good as
    // long as `value` does.
    name = &value.begin().key();
  }
  if (!name) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    // The match is exact: "worktree" and {"worktree": null} both give index 1,
    // TaskEnvironment::Worktree, while "Worktree" gives none.
    if (*name == names[i]) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// Reads the fields one by one from the fifteen values (missing ones are null pointers);
// the first broken rule leaves `ok` false.
class TaskFieldReader {
 public:
  // Once false it stays false. The methods go on and return placeholder values, so nothing read
  // may be used before this has been checked.
  bool ok = true;

  // Only the type is judged: an empty string passes, and so does a time that is no valid time.
  std::string text(const Json* value) {
    if (value && value->is_string()) return value->get<std::string>();
    ok = false;
    return {};
  }
  // Missing and null both mean none, but a value of another type, such as a number, breaks the
  // rule.
  std::optional<std::string> optional_text(const Json* value) {
    if (!value || value->is_null()) return std::nullopt;
    return text(value);
  }
  bool flag(const Json* value) {
    if (value && value->is_boolean()) return value->get<bool>();
    ok = false;
    return false;
  }
  // A missing list is an empty one, but null is not an array and breaks the rule. One item that is
  // not a string rejects the whole task.
  std::vector<std::string> texts(const Json* value) {
    std::vector<std::string> out;
    if (!value) return out;
    if (!value->is_array()) {
      ok = false;
      return out;
    }
    for (const auto& item : *value) out.push_back(text(&item));
    return out;
  }
  template <typename Enum, std::size_t N>
  Enum enumeration(const Json* value, const std::array<std::string_view, N>& names) {
    auto read = value ? read_task_enum<Enum>(*value, names) : std::nullopt;
    if (!read) ok = false;
    // The first enumerator only fills the gap; `ok` is already false, so task_from_values drops
    // the task.
    return read.value_or(Enum{});
  }
};

// The indexes follow kTaskKeys, and the two must change together. Swapping two text fields would
// go unnoticed, because both would still pass the type check.
std::optional<AgentTask> task_from_values(const std::array<const Json*, 15>& v) {
  TaskFieldReader in;
  AgentTask task;
  task.id = in.text(v[0]);
  task.title = in.text(v[1]);
  task.goal = in.optional_text(v[2]);
  task.primary_root = in.text(v[3]);
  task.environment = in.enumeration<TaskEnvironment>(v[4], kEnvironmentNames);
  task.permission_mode = in.enumeration<TaskPermissionMode>(v[5], kModeNames);
  task.status = in.enumeration<TaskStatus>(v[6], kStatusNames);
  task.isolation_disabled = in.flag(v[7]);
  task.worktree_path = in.optional_text(v[8]);
  task.worktree_branch = in.optional_text(v[9]);
  task.conversation_id = in.optional_text(v[10]);
  task.checkpoint_ids = in.texts(v[11]);
  task.last_checkpoint_sha = in.optional_text(v[12]);
  task.created_at = in.text(v[13]);
  task.updated_at = in.text(v[14]);
  if (!in.ok) return std::nullopt;
  return task;
}

}  // namespace

// The three name functions do not check their index, so the value must be a declared enumerator.
std::string_view permission_mode_name(TaskPermissionMode mode) {
  return kModeNames[static_cast<std::size_t>(mode)];
}
std::string_view status_name(TaskStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}
std::string_view environment_name(TaskEnvironment environment) {
  return kEnvironmentNames[static_cast<std::size_t>(environment)];
}

// The keys must be spelled as in kTaskKeys, or a written task could not be read back. Their order
// here is free, since the object form is read by name.
Json write_agent_task(const AgentTask& task) {
  return Json{{"id", task.id},
              {"title", task.title},
              {"goal", json::from_optional(task.goal)},
              {"primary_root", task.primary_root},
              {"environment", environment_name(task.environment)},
              {"permission_mode", permission_mode_name(task.permission_mode)},
              {"status", status_name(task.status)},
              {"isolation_disabled", task.isolation_disabled},
              {"worktree_path", json::from_optional(task.worktree_path)},
              {"worktree_branch", json::from_optional(task.worktree_branch)},
              {"conversation_id", json::from_optional(task.conversation_id)},
              {"checkpoint_ids", task.checkpoint_ids},
              {"last_checkpoint_sha", json::from_optional(task.last_checkpoint_sha)},
              {"created_at", task.created_at},
              {"updated_at", task.updated_at}};
}

std::optional<AgentTask> read_agent_task(const Json& body) {
  std::array<const Json*, 15> values{};
  if (body.is_object()) {
    for (std::size_t i = 0; i < kTaskKeys.size(); ++i) {
      // Keys that are not in kTaskKeys are ignored. The pointers lead into `body` and are used
      // only during this call.
      const auto found = body.find(kTaskKeys[i]);
      if (found != body.end()) values[i] = &*found;
    }
  } else if (body.is_array() && body.size() == kTaskKeys.size()) {
    // The array form has no missing values, so an absent optional stands as null in its place; an
    // array of any other length is refused.
    for (std::size_t i = 0; i < kTaskKeys.size(); ++i) values[i] = &body[i];
  } else {
    return std::nullopt;
  }
  // A key missing from an object is a null pointer here: only the optional texts and the
  // checkpoint list may be missing.
  return task_from_values(values);
}

AgentTask new_agent_task(std::string title, std::string primary_root) {
  AgentTask task;
  task.id = text::Uuid::new_v4().to_string();
  task.title = std::move(title);
  task.primary_root = std::move(primary_root);
  task.created_at = task_time_now();
  // Copied rather than read from the clock again, so a task that was never changed has two equal
  // times.
  task.updated_at = task.created_at;
  return task;
}

// Both conditions are needed: a task with isolation disabled may still hold a worktree path but
// works in the project folder, and one without a path has nowhere else to go. The answer refers to
// a field of `task`, so the task must outlive it.
const std::string& task_working_root(const AgentTask& task) {
  if (task.environment == TaskEnvironment::Worktree && task.worktree_path) {
    return *task.worktree_path;
  }
  return task.primary_root;
}

// The offset is always written the same way because list_tasks compares these times as text; a mix
// of "Z" and "+00:00" would break that order.
std::string task_time_now() {
  return text::format_rfc3339(text::now_utc(), text::FractionDigits::Auto,
                              text::UtcSuffix::PlusZero);
}

}  // namespace zelk::tasks
