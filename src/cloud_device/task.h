#pragma once
// A phone's task as the cloud hands it over, and how its prompt turns into terminal input.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::cloud_device {

struct CloudTask {
  std::string id;
  std::string prompt;
  std::optional<std::string> mode;
  std::optional<std::string> target;
  std::optional<std::string> workspace_id;
  std::optional<std::string> local_conversation_id;
  std::optional<std::string> surface_id;
  std::optional<std::string> source;
};

// None without a non-empty string id. An alias key counts only when the first key is absent.
std::optional<CloudTask> read_cloud_task(const nlohmann::json& value);
nlohmann::json write_cloud_task(const CloudTask& task);

// The target names a terminal ("tui", "pty", "shell", "terminal", any case).
bool is_terminal_target(const CloudTask& task);

struct TerminalTaskInput {
  enum class Kind { Snapshot, Raw, Line } kind = Kind::Snapshot;
  std::string text;
};
TerminalTaskInput parse_terminal_task_prompt(std::string_view prompt);
// The bytes to type: nothing for a snapshot, a raw text as it is, a line with a carriage
// return unless it already ends a line.
std::string ensure_carriage_return(const TerminalTaskInput& input);

// The text without carriage returns, control sequences and operating-system commands.
std::string strip_terminal_escapes(std::string_view text);

}  // namespace zelk::cloud_device
