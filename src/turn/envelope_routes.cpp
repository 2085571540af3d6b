#include "turn/envelope_routes.h"

#include <array>
#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "membership/audio_generation.h"
#include "text/utf8.h"
#include "tools/builtin_args.h"
#include "tools/envelopes.h"
#include "tools/mcp_answer_cut.h"
#include "tools/mode_gate.h"
#include "tools/names.h"
#include "tools/redact.h"
#include "tools/runner.h"
#include "turn/plan_lifecycle.h"

namespace zelk::turn {
namespace {

using nlohmann::json;

constexpr std::string_view kPlanMarker = "__zelk_plan_lifecycle";
constexpr std::string_view kAskUserMarker = "__zelk_ask_user";
constexpr std::string_view kMcpMarker = "__zelk_mcp_call";
constexpr std::string_view kImageMarker = "__zelk_generate_image";

// How a handler's reply or failure becomes the output and the success flag.
enum class Shape {
  Prefixed,  // reply: success unless it starts with "error:"; failure: "error: " + text
  Judge,     // reply: success unless it holds "\"error\":"; failure: the text, failed
  OkFlag,    // reply: success unless it holds "\"ok\":false"; failure: "error: " + text
  Plain,     // reply: success; failure: "error: " + text
  Subagent,  // reply: success unless it is an object with "ok" false; failure: {"error","ok"}
  Music,     // reply: success; failure: the audio error object of the music tool
  Speech,    // the same for the speech tool
};

struct Route {
  std::string_view marker;
  EnvelopeHandler EnvelopeHandlers::*handler;
  Shape shape;
};

constexpr std::array<Route, 14> kRoutes = {{
    {kMcpMarker, &EnvelopeHandlers::mcp, Shape::Prefixed},
    {"__zelk_browser_call", &EnvelopeHandlers::browser, Shape::Prefixed},
    {"__zelk_desktop_cu_call", &EnvelopeHandlers::desktop, Shape::Prefixed},
    {"__zelk_supervisor_call", &EnvelopeHandlers::supervisor, Shape::Prefixed},
    {"__zelk_host_tool_call", &EnvelopeHandlers::host_tool, Shape::Prefixed},
    {"__zelk_semantic_call", &EnvelopeHandlers::semantic, Shape::Prefixed},
    {"__zelk_judge_eval", &EnvelopeHandlers::judge, Shape::Judge},
    {"__zelk_lint_changes", &EnvelopeHandlers::lint, Shape::OkFlag},
    {"__zelk_pr_comment", &EnvelopeHandlers::pr_comment, Shape::OkFlag},
    {"__zelk_web_search", &EnvelopeHandlers::web_search, Shape::Plain},
    {"__zelk_spawn_subagent", &EnvelopeHandlers::subagent, Shape::Subagent},
    {kImageMarker, &EnvelopeHandlers::image, Shape::Plain},
    {"__zelk_generate_music", &EnvelopeHandlers::music, Shape::Music},
    {"__zelk_generate_speech", &EnvelopeHandlers::speech, Shape::Speech},
}};

const Route* route_for(std::string_view marker) {
  for (const auto& route : kRoutes) {
    if (route.marker == marker) return &route;
  }
  return nullptr;
}

bool error_led(std::string_view text) {
  return text.starts_with("error:");
}

void fail(tools::ToolResult& result, std::string output) {
  result.output = std::move(output);
  result.success = false;
}

// The child's replies are objects with sorted keys, so a refusal starts with "error" or
// "note" before its "ok" false: the member decides, not the first characters.
bool reports_not_ok(std::string_view text) {
  auto parsed = zelk::json::parse_text(text);
  if (!parsed || !parsed->is_object()) return false;
  auto ok = parsed->find("ok");
  return ok != parsed->end() && ok->is_boolean() && !ok->get<bool>();
}

void shape(tools::ToolResult& result, Shape shape, std::expected<std::string, std::string> reply) {
  if (!reply) {
    switch (shape) {
      case Shape::Judge:
        return fail(result, std::move(reply.error()));
      case Shape::Subagent:
        return fail(result, zelk::json::dump_compact({{"error", reply.error()}, {"ok", false}}));
      case Shape::Music:
        return fail(result,
                    membership::render_audio_error(reply.error(), membership::AudioKind::music));
      case Shape::Speech:
        return fail(result,
                    membership::render_audio_error(reply.error(), membership::AudioKind::speech));
      default:
        return fail(result, "error: " + reply.error());
    }
  }
  std::string text = std::move(*reply);
  switch (shape) {
    case Shape::Prefixed:
      result.success = !error_led(text);
      break;
    case Shape::Judge:
      result.success = text.find("\"error\":") == std::string::npos;
      break;
    case Shape::OkFlag:
      result.success = text.find("\"ok\":false") == std::string::npos;
      break;
    case Shape::Subagent:
      result.success = !reports_not_ok(text);
      break;
    case Shape::Plain:
    case Shape::Music:
    case Shape::Speech:
      result.success = true;
      break;
  }
  result.output = std::move(text);
}

std::optional<std::string> text_member(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The MCP call reads everything from its arguments: the envelope's workspace root, server
// and tool names join them unless the model gave its own.
json mcp_arguments(const json& envelope, json args) {
  if (!args.is_object()) return args;
  if (!args.contains("workspace_root") && !args.contains("workspaceRoot")) {
    if (auto root = text_member(envelope, "workspace_root")) args["workspace_root"] = *root;
  }
  const auto fill = [&](std::string_view key, std::initializer_list<std::string_view> from) {
    if (args.contains(key)) return;
    for (auto name : from) {
      if (auto value = text_member(envelope, name)) {
        args[std::string(key)] = *value;
        return;
      }
    }
  };
  fill("server_id", {"server", "serverId", "mcp_server"});
  fill("tool_name", {"tool", "name", "toolName", "mcp_tool"});
  return args;
}

// Prompt trimmed, size a text or null, count 1 to 4 (0 asks for one).
json image_arguments(const json& envelope) {
  const std::string prompt(
      text::trim_whitespace(text_member(envelope, "prompt").value_or(std::string())));
  std::uint64_t n = 1;
  if (auto it = envelope.find("n"); it != envelope.end()) {
    if (it->is_number_unsigned()) {
      n = it->get<std::uint64_t>();
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      n = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  n = n == 0 ? 1 : std::min<std::uint64_t>(n, 4);
  const auto size = text_member(envelope, "size");
  return {{"prompt", prompt}, {"size", size ? json(*size) : json(nullptr)}, {"n", n}};
}

bool marker_is_true(const json& envelope, std::string_view marker) {
  auto it = envelope.find(marker);
  return it != envelope.end() && it->is_boolean() && it->get<bool>();
}

std::string not_supported(std::string_view marker) {
  return zelk::json::dump_compact(
      {{"envelope", marker}, {"error", "not_supported"}, {"ok", false}});
}

}  // namespace

void route_envelope(TurnEngineContext& ctx, const tools::ToolInvocation& invocation,
                    std::string_view envelope_text, tools::ToolResult& result,
                    const std::optional<runtime::CancellationToken>& cancel) {
  const auto tool = tools::parse_tool_name(invocation.tool_name);
  if (!tool) return;
  const auto marker = tools::envelope_marker(*tool);
  // The tool's own argument checks failed: their text is the answer.
  if (!marker || !result.success) return;
  if (*marker == kAskUserMarker) {
    // What the turn is handed is reported back, so it keeps to the cap like any output.
    result.output = tools::cut_tool_output(std::string(envelope_text),
                                           ctx.state->tool_runner->options().max_output_bytes);
    return;
  }

  const std::string_view text = text::trim_whitespace(envelope_text);
  auto parsed = zelk::json::parse_text(text);
  const bool well_formed = parsed && parsed->is_object() && marker_is_true(*parsed, *marker);

  if (*marker == kPlanMarker) {
    // The step only moves the plan: the model sees the envelope the runner answered and the
    // call succeeds whatever the plan made of it, so a refused move never counts as a failed
    // tool. Without a conversation there is no plan to move.
    if (well_formed && invocation.conversation_id) {
      (void)apply_plan_lifecycle(*ctx.core, *ctx.state, *parsed, *invocation.conversation_id);
    }
    return;
  }
  if (!well_formed) {
    return fail(result, "error: malformed envelope `" + std::string(*marker) + "`");
  }
  const json& envelope = *parsed;

  const Route* route = route_for(*marker);
  if (!route) return;
  const EnvelopeHandler& handler = ctx.hooks.envelopes.*(route->handler);
  if (!handler) return fail(result, not_supported(*marker));

  json args = envelope.contains("args") ? envelope["args"] : json::object();
  if (*marker == kMcpMarker) {
    args = mcp_arguments(envelope, std::move(args));
  } else if (*marker == kImageMarker) {
    args = image_arguments(envelope);
    if (args["prompt"].get_ref<const std::string&>().empty()) {
      return fail(result, "error: prompt required for zelk_generate_image");
    }
  }
  const EnvelopeCall call{ctx, invocation, *marker, text, envelope, args, cancel};
  shape(result, route->shape, handler(call));
  result.output = tools::redact_secrets(result.output);
  // An MCP server's answer is as long as the server makes it: the model, the stored
  // conversation and the next request see it cut to the cap, as a built-in tool's output,
  // its log lines going before any of the result.
  if (tools::starts_mcp_server(*tool)) {
    result.output = tools::cut_mcp_call_answer(std::move(result.output),
                                               ctx.state->tool_runner->options().max_output_bytes);
  }
}

}  // namespace zelk::turn
