/*
 * Serves the three session tools by name: a listing, a transcript read bounded by a character
 * count, and one fixed refusal for whatever name remains. The read turns the given id into a path
 * through the listing, so the id itself is never opened as a file.
 */
#include "host_tools/cli_session_tools.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "external/sessions.h"
#include "json/args.h"

namespace zelk::host_tools {

using Json = nlohmann::json;

bool is_cli_session_tool(std::string_view name) {
  return name == "zelk_cli_session_list" || name == "zelk_cli_session_read" ||
         name == "zelk_cli_session_inject";
}

HostToolReply handle_cli_session_tool(std::string_view name, const Json& args,
                                      const std::optional<std::string>& workspace_root) {
  if (name == "zelk_cli_session_list") {
    // A limit that is missing or unreadable counts as 16; the clamp then turns 0 into 1 and 500
    // into 100.
    const auto limit = zelk::json::value_as_u64(zelk::json::member(args, "limit")).value_or(16);
    return external::scan_to_json(external::discover_external_sessions(
                                      workspace_root, std::clamp<std::uint64_t>(limit, 1, 100)))
        .dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (name == "zelk_cli_session_read") {
    const auto* value = zelk::json::member(args, "session_id");
    // `path` is looked at only when `session_id` is absent; a `session_id` that is present but not
    // a string fails at once.
    if (!value) value = zelk::json::member(args, "path");
    if (!value || !value->is_string()) return std::unexpected("session_id required");
    const auto session = value->get<std::string>();
    // A model may read only what the list shows it, never any file it names.
    const auto listed = external::find_listed_session(session);
    if (!listed) {
      return std::unexpected("session_id is not a session listed by zelk_cli_session_list: " +
                             session);
    }
    const auto max = zelk::json::value_as_u64(zelk::json::member(args, "max_chars"));
    auto excerpt = external::read_external_session_transcript(listed->path, max.value_or(12000));
    if (!excerpt) return std::unexpected(excerpt.error());
    // The replace handler puts U+FFFD for broken UTF-8 in a transcript, where a plain dump would
    // throw.
    return Json{{"excerpt", *excerpt}, {"ok", true}, {"session_id", session}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
  }
  return Json{{"ok", false},
              {"reason",
               "cli session injection needs a live CLI control channel; on Windows use "
               "zelk_terminal_send to the session's pane instead."}}
      .dump();
}

}  // namespace zelk::host_tools
