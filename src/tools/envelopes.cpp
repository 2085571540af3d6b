/*
 * Turns a call to a tool that is run elsewhere into the JSON text that stands for the call.
 * route_of puts each tool on a route, and both public functions switch on that route, so a marker
 * key spelled in one switch has to agree with the envelope built for the same route. Two routes
 * give nothing, some wrap the arguments unread, and the subagent, search, question and media
 * routes pick out their own fields and may fail. No state is kept between calls.
 */
#include "tools/envelopes.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "json/optional_value.h"
#include "membership/audio_generation.h"
#include "membership/image_generation.h"
#include "text/utf8.h"
#include "tools/builtin_args.h"

namespace zelk::tools {
namespace {

using Json = nlohmann::json;

// The switches over this type have no default, so a new value needs a case in both envelope_marker
// and marker_envelope. Without one it reaches their closing nullopt and is treated as a tool that
// has no envelope.
enum class Route {
  InProcess,
  WorkspaceList,
  HostTool,
  Browser,
  Desktop,
  Supervisor,
  Semantic,
  PlanLifecycle,
  Mcp,
  Lint,
  PrComment,
  Judge,
  Subagent,
  WebSearch,
  AskUser,
  Image,
  Speech,
  Music,
};

// Tools that are not listed fall to the host route, so a new ToolName gets a host envelope until
// it is given a case here.
Route route_of(ToolName tool) {
  using T = ToolName;
  switch (tool) {
    case T::ReadFile:
    case T::OpenFile:
    case T::WriteFile:
    case T::EditFile:
    case T::ListFiles:
    case T::SearchFiles:
    case T::Glob:
    case T::GitDiff:
    case T::GitStage:
    case T::GitUnstage:
    case T::GitCommit:
    case T::GitPush:
    case T::GitPull:
    case T::GitStatus:
    case T::GitLog:
    case T::GitBranchList:
    case T::GitBranchCreate:
    case T::GitBranchSwitch:
    case T::GitMerge:
    case T::ApplyDiff:
      return Route::InProcess;
    case T::WorkspaceList:
      return Route::WorkspaceList;
    case T::AskUser:
      return Route::AskUser;
    case T::SemanticSearch:
    case T::SemanticRelated:
      return Route::Semantic;
    case T::BrowserNavigate:
    case T::BrowserSnapshot:
    case T::BrowserRun:
    case T::BrowserClick:
    case T::BrowserType:
    case T::BrowserEval:
    case T::BrowserTaskSpaceOpen:
    case T::BrowserTaskSpaceList:
    case T::BrowserTaskSpaceClose:
    case T::BrowserScreenshot:
    case T::BrowserFill:
    case T::BrowserWait:
    case T::BrowserTabs:
    case T::BrowserUrlGet:
    case T::BrowserFindRole:
    case T::BrowserFindLabel:
    case T::BrowserFindPlaceholder:
    case T::BrowserFindTestid:
      return Route::Browser;
    case T::UiStatus:
    case T::UiObserve:
    case T::UiScreenshot:
    case T::UiClick:
    case T::UiType:
    case T::UiKey:
    case T::UiFindRoots:
    case T::UiAudit:
    case T::UiSearch:
    case T::UiInspect:
    case T::UiWait:
      return Route::Desktop;
    case T::SupervisorStatus:
    case T::SupervisorRun:
    case T::CommandCenterRun:
      return Route::Supervisor;
    case T::EnterPlanMode:
    case T::UpdatePlan:
    case T::ExitPlanMode:
      return Route::PlanLifecycle;
    case T::SpawnSubagent:
      return Route::Subagent;
    case T::McpCallTool:
      return Route::Mcp;
    case T::WebSearch:
      return Route::WebSearch;
    case T::GenerateImage:
      return Route::Image;
    case T::GenerateSpeech:
      return Route::Speech;
    case T::GenerateMusic:
      return Route::Music;
    case T::LintChanges:
      return Route::Lint;
    case T::JudgeEval:
      return Route::Judge;
    case T::PrComment:
      return Route::PrComment;
    default:
      // Terminals, mesh, canvases, devices, MCP resources and prompts, plans and goals, and
      // the browser tools the host serves itself (ready, console, tabs, cookies).
      return Route::HostTool;
  }
}

// Indent -1 puts everything on one line, and the replace handler writes U+FFFD for invalid UTF-8
// where the default handler would throw. nlohmann::json keeps object keys sorted, so the order of
// pairs in the lists below does not change the output.
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A missing folder is written as null, so the key is there either way.
Json root_value(const std::optional<std::string>& workspace_root) {
  return workspace_root ? Json(*workspace_root) : Json(nullptr);
}

// The value of the first present key when it is a non-negative integer number.
std::optional<std::uint64_t> first_present_count(const Json& args,
                                                 std::initializer_list<std::string_view> keys) {
  // The first present key decides alone: with max_results as the text "5" and limit as 3, the
  // answer is none, not 3.
  const Json* value = tool_arg_first_present(args, keys);
  if (!value) return std::nullopt;
  // Parsed non-negative integers are stored as unsigned, but a Json built from a C++ int is
  // signed, so both kinds are read. A float such as 8.0 gives none.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// The name is checked before the prompt, so a call lacking both fails with the name's text. The
// folder written here is read from the arguments; the workspace_root that marker_envelope receives
// is not used on this route.
ToolOutcome subagent_envelope(const Json& args) {
  auto name = tool_arg_text(args, {"name", "subagent", "agent"});
  if (!name) return std::unexpected("missing subagent name");
  auto prompt = tool_arg_text(args, {"prompt", "task"});
  if (!prompt) return std::unexpected("missing prompt");
  // A braced list whose items are all pairs starting with a string becomes a JSON object; one item
  // of another shape would make the whole list an array.
  return compact(
      {{"__zelk_spawn_subagent", true},
       {"base_url", zelk::json::from_optional(tool_arg_text(args, {"base_url", "baseUrl"}))},
       {"isolation", zelk::json::from_optional(tool_arg_text(args, {"isolation"}))},
       {"model", zelk::json::from_optional(tool_arg_text(args, {"model"}))},
       {"name", *name},
       {"prompt", *prompt},
       {"provider", zelk::json::from_optional(tool_arg_text(args, {"provider"}))},
       {"workspace_root",
        zelk::json::from_optional(tool_arg_text(args, {"workspace_root", "workspaceRoot"}))}});
}

ToolOutcome web_search_envelope(const Json& args) {
  auto query = tool_arg_text(args, {"query", "q", "input", "search"});
  if (!query) return std::unexpected("missing query");
  // 8 stands in only when no usable count was given. A given 0 stays 0, and large counts pass as
  // they are.
  const auto max_results = first_present_count(args, {"max_results", "limit"}).value_or(8);
  return compact({{"__zelk_web_search", true}, {"max_results", max_results}, {"query", *query}});
}

ToolOutcome ask_user_envelope(const Json& args) {
  // Absent text is folded into the empty case, so a missing prompt and one of blanks get the same
  // failure. Trimming serves the test alone: the prompt is sent on with its spaces.
  const auto prompt = tool_arg_text(args, {"prompt", "question", "input", "message"}).value_or("");
  if (text::trim_whitespace(prompt).empty()) {
    return std::unexpected("prompt required for zelk_ask_user");
  }
  const Json* multi = tool_arg_first_present(args, {"multi_select", "multiSelect"});
  const Json* free_text = tool_arg_first_present(args, {"allow_free_text", "allowFreeText"});
  const Json* options = tool_arg_first_present(args, {"options"});
  // Only real booleans count, and the two defaults differ: free text is allowed unless false is
  // given, multi-select is off unless true is given. The text "false" therefore leaves
  // allow_free_text true. The options value is copied whatever its type, and an empty array
  // replaces an absent one.
  return compact(
      {{"__zelk_ask_user", true},
       {"allow_free_text", free_text && free_text->is_boolean() ? free_text->get<bool>() : true},
       {"multi_select", multi && multi->is_boolean() && multi->get<bool>()},
       {"options", options ? *options : Json::array()},
       {"prompt", prompt}});
}

ToolOutcome image_envelope(const Json& args) {
  auto prompt = tool_arg_text(args, {"prompt", "text", "description", "query", "input"});
  if (!prompt) return std::unexpected("missing prompt");
  const auto size = tool_arg_text(args, {"size", "resolution"});
  std::uint64_t n = 1;
  if (const Json* given = tool_arg_first_present(args, {"n"})) {
    // A value that cannot be read as a count means one image and does not fail the call.
    n = tool_arg_u64(*given).value_or(1);
  }
  // 0 becomes 1 and 9 becomes 4. After this the cast to 32 bits cannot lose anything.
  n = std::clamp<std::uint64_t>(n == 0 ? 1 : n, 1, 4);
  return membership::generate_image_call_marker(*prompt, size, static_cast<std::uint32_t>(n));
}

ToolOutcome speech_envelope(const Json& args) {
  auto prompt = tool_arg_text(args, {"prompt", "text", "input"});
  if (!prompt) return std::unexpected("missing prompt");
  return membership::speech_call_marker(*prompt, tool_arg_text(args, {"voice"}));
}

ToolOutcome music_envelope(const Json& args) {
  auto prompt = tool_arg_text(args, {"prompt", "text", "input"});
  if (!prompt) return std::unexpected("missing prompt");
  const auto seconds = first_present_count(args, {"seconds", "duration"});
  // The limit comes before the cast because a bare cast would wrap: 4294967297 would turn into 1,
  // while here it becomes 4294967295.
  const auto clamped = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(seconds.value_or(0), std::numeric_limits<std::uint32_t>::max()));
  // The flag tells a given length of 0 from no length at all, since both pass 0 as the number.
  return membership::music_call_marker(*prompt, seconds.has_value(), clamped);
}

// Called for the PlanLifecycle route alone, whose three tools leave just ExitPlanMode for the last
// line. Another tool put on that route would be reported as "exit" until it gets its own test.
std::string_view plan_action(ToolName tool) {
  if (tool == ToolName::EnterPlanMode) return "enter";
  if (tool == ToolName::UpdatePlan) return "update";
  return "exit";
}

}  // namespace

std::optional<std::string_view> envelope_marker(ToolName tool) {
  switch (route_of(tool)) {
    case Route::InProcess:
    case Route::WorkspaceList:
      return std::nullopt;
    case Route::HostTool:
      return "__zelk_host_tool_call";
    case Route::Browser:
      return "__zelk_browser_call";
    case Route::Desktop:
      return "__zelk_desktop_cu_call";
    case Route::Supervisor:
      return "__zelk_supervisor_call";
    case Route::Semantic:
      return "__zelk_semantic_call";
    case Route::PlanLifecycle:
      return "__zelk_plan_lifecycle";
    case Route::Mcp:
      return "__zelk_mcp_call";
    case Route::Lint:
      return "__zelk_lint_changes";
    case Route::PrComment:
      return "__zelk_pr_comment";
    case Route::Judge:
      return "__zelk_judge_eval";
    case Route::Subagent:
      return "__zelk_spawn_subagent";
    case Route::WebSearch:
      return "__zelk_web_search";
    case Route::AskUser:
      return "__zelk_ask_user";
    case Route::Image:
      return "__zelk_generate_image";
    case Route::Speech:
      return "__zelk_generate_speech";
    case Route::Music:
      return "__zelk_generate_music";
  }
  // Reached only by a Route value that has no case above.
  return std::nullopt;
}

// The result has two layers: an empty optional means the tool has no envelope, while a filled one
// holds either the envelope's text or the failure of an argument check. Callers must test the
// outer layer first.
std::optional<ToolOutcome> marker_envelope(ToolName tool, const Json& args,
                                           const std::optional<std::string>& workspace_root) {
  // Routes shared by several tools send this name so that the receiver can tell them apart; the
  // Mcp, Lint, PrComment and Judge routes serve one tool each and leave it out.
  const std::string name(tool_name_as_str(tool));
  switch (route_of(tool)) {
    case Route::InProcess:
    case Route::WorkspaceList:
      return std::nullopt;
    case Route::HostTool:
      return compact({{"__zelk_host_tool_call", true},
                      {"args", args},
                      {"tool", name},
                      {"workspace_root", root_value(workspace_root)}});
    // The browser, desktop, supervisor, plan and judge envelopes carry no workspace folder, even
    // when the call has one.
    case Route::Browser:
      return compact({{"__zelk_browser_call", true}, {"args", args}, {"tool", name}});
    case Route::Desktop:
      return compact({{"__zelk_desktop_cu_call", true}, {"args", args}, {"tool", name}});
    case Route::Supervisor:
      return compact({{"__zelk_supervisor_call", true}, {"args", args}, {"tool", name}});
    case Route::Semantic:
      return compact({{"__zelk_semantic_call", true},
                      {"args", args},
                      {"tool", name},
                      {"workspace_root", root_value(workspace_root)}});
    case Route::PlanLifecycle:
      // The action word takes the place of the tool name: UpdatePlan gives "action":"update".
      return compact(
          {{"__zelk_plan_lifecycle", true}, {"action", plan_action(tool)}, {"args", args}});
    case Route::Mcp:
      return compact({{"__zelk_mcp_call", true},
                      {"args", args},
                      {"workspace_root", root_value(workspace_root)}});
    case Route::Lint:
      return compact({{"__zelk_lint_changes", true},
                      {"args", args},
                      {"workspace_root", root_value(workspace_root)}});
    case Route::PrComment:
      return compact({{"__zelk_pr_comment", true},
                      {"args", args},
                      {"workspace_root", root_value(workspace_root)}});
    case Route::Judge:
      return compact({{"__zelk_judge_eval", true}, {"args", args}});
    // From here down the builders read the arguments themselves, so these routes can return a
    // failure in place of an envelope.
    case Route::Subagent:
      return subagent_envelope(args);
    case Route::WebSearch:
      return web_search_envelope(args);
    case Route::AskUser:
      return ask_user_envelope(args);
    // For the three media routes the builders only read and limit the arguments; the marker text
    // comes from the membership functions.
    case Route::Image:
      return image_envelope(args);
    case Route::Speech:
      return speech_envelope(args);
    case Route::Music:
      return music_envelope(args);
  }
  return std::nullopt;
}

}  // namespace zelk::tools
