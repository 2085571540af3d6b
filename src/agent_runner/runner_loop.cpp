/*
 * Answers a line protocol in which each request is one JSON object. serve_requests reads a line,
 * answer_request_line picks the method, and execute runs a single tool with a path policy built
 * from that request alone. Failures become answers with an error text, so a bad request does not
 * end the loop; an empty answer does.
 */
#include "agent_runner/runner_loop.h"

#include <nlohmann/json.hpp>

#include "desktop_cu/runner_client.h"
#include "json/text_parser.h"
#include "services/path_policy.h"
#include "tools/builtin_dispatch.h"
#include "tools/path_resolver.h"

namespace zelk::agent_runner {
namespace {

using Json = nlohmann::json;
using desktop_cu::RunnerResponse;

// A member of the wrong type counts as absent, so callers need only one fallback for both cases.
std::optional<std::string> text_member(const Json& request, const char* key) {
  auto found = request.find(key);
  if (found == request.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// One built-in tool call under the strict path policy of the request's roots.
RunnerResponse execute(const Json& request, const std::string& id) {
  RunnerResponse response{id, false, std::nullopt, std::nullopt, std::nullopt};
  auto tool_name = text_member(request, "tool_name");
  auto tool = tool_name ? tools::parse_tool_name(*tool_name) : std::nullopt;
  if (!tool) {
    response.error = "unknown tool: " + tool_name.value_or("");
    return response;
  }
  // The arguments arrive as JSON text inside the JSON request and are parsed a second time. A
  // missing or non-text member counts as "{}"; only text that does not parse is refused.
  auto args = zelk::json::parse_text(text_member(request, "arguments_json").value_or("{}"));
  if (!args) {
    response.error = "arguments_json is not valid JSON";
    return response;
  }
  const auto root = text_member(request, "workspace_root");
  services::PathPolicy policy;
  std::vector<std::string> roots;
  // Copied and not moved, since the context below needs the root as well. Without a root and extra
  // roots the policy gets an empty list.
  if (root) roots.push_back(*root);
  if (auto extra = request.find("extra_roots"); extra != request.end() && extra->is_array()) {
    for (const auto& item : *extra) {
      if (item.is_string()) roots.push_back(item.get<std::string>());
    }
  }
  policy.set_workspace_roots(std::move(roots));
  tools::BuiltinContext context;
  context.workspace_root = root;
  context.resolve_path = tools::strict_path_resolver(policy);
  context.list_workspaces = []() -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("the workspace list is not available in the agent runner"));
  };
  auto outcome = tools::run_builtin_tool(*tool, *args, context);
  // ok says that the tool was run, not that it succeeded: a failing tool gives ok = true, with its
  // error text as the output and false as the last member of the result.
  response.ok = true;
  response.result =
      tools::ToolResult{id, outcome ? *outcome : outcome.error(), outcome.has_value()};
  return response;
}

}  // namespace

std::string answer_request_line(std::string_view line) {
  const auto parsed = zelk::json::parse_text(line);
  if (!parsed || !parsed->is_object()) {
    return desktop_cu::write_runner_response(
        {"", false, std::nullopt, std::string("request is not a JSON object"), std::nullopt});
  }
  const Json& request = *parsed;
  const std::string id = text_member(request, "id").value_or("");
  const std::string method = text_member(request, "method").value_or("");
  // The empty string is the stop signal to serve_requests; the other branches return a written
  // response.
  if (method == "shutdown") return {};
  if (method == "ping") {
    return desktop_cu::write_runner_response({id, true, std::nullopt, std::nullopt, true});
  }
  if (method == "execute") return desktop_cu::write_runner_response(execute(request, id));
  return desktop_cu::write_runner_response(
      {id, false, std::nullopt, "unknown method: " + method, std::nullopt});
}

void serve_requests(std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines are skipped here because answer_request_line would answer them with "request is
    // not a JSON object".
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string answer = answer_request_line(line);
    if (answer.empty()) return;
    // Flushed per answer, or the line could sit in the stream's buffer while the host waits for
    // it.
    out << answer << '\n' << std::flush;
  }
}

}  // namespace zelk::agent_runner
