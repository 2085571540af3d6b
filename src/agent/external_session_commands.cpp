// The sessions of other agent command-line tools: the list, an excerpt of one, and a prompt
// that continues one in the host's own chat.
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "agent_state/workspace_roots.h"
#include "external/sessions.h"
#include "json/args.h"
#include "text/ascii.h"

namespace zelk::agent {
namespace {

// Both handlers that read one transcript ask for it here and answer "path required" themselves
// when nothing comes back.
std::optional<std::string> required_path(const nlohmann::json& args) {
  return zelk::json::arg_string_any(args, {"path"});
}

}  // namespace

// The scan covers the named workspace, else the active one, or no single root at all when `scope`
// asks for everything.
protocol::Answer external_sessions_list(const nlohmann::json& args, AgentContext& ctx) {
  auto root = zelk::json::arg_string_any(args, {"workspace_root", "workspaceRoot"});
  if (!root) root = agent_state::active_workspace_root(*ctx.core);
  if (auto scope = zelk::json::arg_string_any(args, {"scope"});
      scope &&
      (text::ascii_equals_nocase(*scope, "global") || text::ascii_equals_nocase(*scope, "all"))) {
    // Clearing the root has to come after the fallback to the active workspace: in the other order
    // the fallback would fill it in again. It also means that a `scope` of `ALL` wins over a
    // `workspace_root` given in the same call.
    root.reset();
  }
  const auto limit = zelk::json::value_as_u64(zelk::json::member(args, "limit")).value_or(24);
  return external::scan_to_json(external::discover_external_sessions(root, limit));
}

protocol::Answer external_session_excerpt(const nlohmann::json& args, AgentContext&) {
  const auto path = required_path(args);
  if (!path) return std::unexpected(protocol::Error::invalid_argument("path required"));
  // `maxChars` is asked only when `max_chars` is absent. A `max_chars` that does not read as an
  // unsigned number still shuts it out, and the excerpt gets the default of 1200.
  const auto* max = zelk::json::member(args, "max_chars");
  if (!max) max = zelk::json::member(args, "maxChars");
  auto excerpt = external::read_external_session_transcript(
      *path, zelk::json::value_as_u64(max).value_or(1200));
  if (!excerpt) return std::unexpected(protocol::Error(excerpt.error()));
  return nlohmann::json(std::move(*excerpt));
}

protocol::Answer external_session_continue_prompt(const nlohmann::json& args, AgentContext&) {
  const auto path = required_path(args);
  if (!path) return std::unexpected(protocol::Error::invalid_argument("path required"));
  const auto kind = zelk::json::arg_string_any(args, {"kind"}).value_or("external");
  const auto session = zelk::json::arg_string_any(args, {"session_id", "sessionId"}).value_or("");
  // A command given by the caller is used as it stands. Otherwise kind `tool` and session `42`
  // give `tool resume 42`. The command is only quoted in the prompt, not run.
  const auto resume = zelk::json::arg_string_any(args, {"resume_command", "resumeCommand"})
                          .value_or(kind + " resume " + session);
  // The length is fixed at 1500 here; this command reads no `max_chars`.
  auto excerpt = external::read_external_session_transcript(*path, 1500);
  if (!excerpt) return std::unexpected(protocol::Error(excerpt.error()));
  return nlohmann::json("Continuing from external " + kind + " session `" + session + "`.\n" +
                        "Terminal resume command: `" + resume + "`\n" +
                        "Recent transcript excerpt:\n" + "---\n" + *excerpt + "\n---\n" +
                        "Continue the work in zelk Agent Chat. Prefer actionable next steps.");
}

}  // namespace zelk::agent
