/*
 * Translates between the cloud's JSON and CloudTask, and between a prompt and what a terminal
 * takes and prints. For terminal tasks, parse_terminal_task_prompt first picks the kind of input,
 * then ensure_carriage_return turns that kind into the bytes to type. strip_terminal_escapes works
 * on the way back, reducing terminal output to readable text. The functions share no state.
 */
#include "cloud_device/task.h"

#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::cloud_device {
namespace {

using Json = nlohmann::json;

// The first key when present (a non-string gives none), else the alias.
std::optional<std::string> task_text(const Json& object, std::string_view key,
                                     std::string_view alias = {}) {
  const Json* value = nullptr;
  if (object.contains(key)) {
    value = &object[std::string(key)];
  } else if (!alias.empty() && object.contains(alias)) {
    value = &object[std::string(alias)];
  }
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// An absent field is written as null, not left out; task_text reads null as none, so the field
// comes back absent.
Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::optional<CloudTask> read_cloud_task(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = task_text(value, "id", "taskId");
  // Status posts and the set of running tasks are keyed by the id, so a task without one cannot be
  // followed.
  if (!id || id->empty()) return std::nullopt;
  CloudTask task;
  task.id = std::move(*id);
  // A missing prompt becomes empty text, which a terminal task treats as a snapshot request.
  task.prompt = task_text(value, "prompt", "message").value_or("");
  task.mode = task_text(value, "mode");
  task.target = task_text(value, "target");
  task.workspace_id = task_text(value, "workspaceId", "workspace_id");
  task.local_conversation_id = task_text(value, "localConversationId", "local_conversation_id");
  task.surface_id = task_text(value, "surfaceId", "surface_id");
  task.source = task_text(value, "source");
  return task;
}

Json write_cloud_task(const CloudTask& task) {
  return Json{{"id", task.id},
              {"prompt", task.prompt},
              {"mode", optional_json(task.mode)},
              {"target", optional_json(task.target)},
              {"workspaceId", optional_json(task.workspace_id)},
              {"localConversationId", optional_json(task.local_conversation_id)},
              {"surfaceId", optional_json(task.surface_id)},
              {"source", optional_json(task.source)}};
}

bool is_terminal_target(const CloudTask& task) {
  if (!task.target) return false;
  const std::string target = text::ascii_lower(*task.target);
  return target == "tui" || target == "pty" || target == "shell" || target == "terminal";
}

TerminalTaskInput parse_terminal_task_prompt(std::string_view prompt) {
  const std::string_view trimmed = text::trim_whitespace(prompt);
  constexpr std::string_view kRawPrefix = "__zelk_raw__:";
  // The default value has kind Snapshot and no text, so nothing gets typed and the terminal is
  // only read.
  if (trimmed.empty() || trimmed == "__zelk_terminal_snapshot__") return {};
  if (trimmed.starts_with(kRawPrefix)) {
    // The prompt was trimmed before the prefix was cut off, so a space right after the prefix is
    // kept: "__zelk_raw__: y" gives " y".
    return {TerminalTaskInput::Kind::Raw, std::string(trimmed.substr(kRawPrefix.size()))};
  }
  return {TerminalTaskInput::Kind::Line, std::string(trimmed)};
}

std::string ensure_carriage_return(const TerminalTaskInput& input) {
  switch (input.kind) {
    case TerminalTaskInput::Kind::Snapshot:
      return {};
    case TerminalTaskInput::Kind::Raw:
      return input.text;
    case TerminalTaskInput::Kind::Line:
      if (input.text.ends_with('\r') || input.text.ends_with('\n')) return input.text;
      return input.text + "\r";
  }
  return {};
}

std::string strip_terminal_escapes(std::string_view text) {
  constexpr char kEsc = '\x1b';
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  // Every branch moves i forward, so the loop ends on broken input too. "\x1b[31mred\x1b[0m\r\n"
  // comes out as "red\n": both colour sequences and the carriage return go, the newline stays.
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r') {
      ++i;
    } else if (c != kEsc) {
      out += c;
      ++i;
    } else if (i + 1 >= text.size()) {
      ++i;
    } else if (text[i + 1] == '[') {
      i += 2;
      // Parameters such as "1;31" are skipped up to and including the first letter or "@". A
      // sequence cut off by the end of the text takes the rest with it.
      while (i < text.size()) {
        const char f = text[i++];
        if ((f >= 'A' && f <= 'Z') || (f >= 'a' && f <= 'z') || f == '@') break;
      }
    } else if (text[i + 1] == ']') {
      // A command runs to a BEL or an ESC, so "\x1b]0;title\x07$ " leaves "$ ". Without either,
      // the rest of the text is dropped.
      i += 2;
      while (i < text.size() && text[i] != '\x07' && text[i] != kEsc) ++i;
      if (i < text.size() && text[i] == '\x07') {
        ++i;
      } else if (i < text.size()) {
        ++i;  // the ESC that ends the command; a following "\" goes with it
        if (i < text.size() && text[i] == '\\') ++i;
      }
    } else {
      i += 2;
    }
  }
  return out;
}

}  // namespace zelk::cloud_device
