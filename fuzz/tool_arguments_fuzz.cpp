// libFuzzer target for the argument text of a model's tool calls and the envelopes built from
// it (built by scripts/fuzz): the tool runner prepares, approves and runs the input as the
// arguments of each envelope tool (a host tool, a browser, a desktop and a supervisor one), the
// path heuristic reads it, and the input itself goes to the host-tool dispatcher and the
// supervisor bridge as a tool's output. No call may crash or stay unsettled; a run answers a
// result, and its envelope is one line of JSON that the envelope readers take.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent/envelope_bridges.h"
#include "agent_state/state.h"
#include "core/service.h"
#include "fail.h"
#include "host_tools/dispatcher.h"
#include "json/text_parser.h"
#include "memory_folder.h"
#include "services/host_services.h"
#include "tools/envelopes.h"
#include "tools/names.h"
#include "tools/runner.h"
#include "turn/heuristics.h"

namespace {

namespace fs = std::filesystem;
namespace tools = zelk::tools;
using zelk::fuzzing::fail;

fs::path folder;
std::shared_ptr<zelk::core::CoreService> core;
std::shared_ptr<zelk::agent_state::AgentHostState> state;

// Tools that a run only turns into an envelope: nothing here touches a file or a program.
constexpr const char* kEnvelopeTools[] = {"zelk_canvas_upsert", "zelk_browser_click",
                                          "zelk_ui_click", "zelk_supervisor_run"};

void check_run(tools::ToolRunner& runner, const char* name, const std::string& arguments) {
  const auto tool = tools::parse_tool_name(name);
  if (!tool || !tools::envelope_marker(*tool)) fail("not an envelope tool", name);
  auto prepared = runner.prepare_tool_invocation(name, arguments, "conv", folder.string(),
                                                 zelk::conversation::ConversationMode::Agent);
  // Arguments that are no JSON the runner reads are refused as such, and only they.
  if (!prepared) {
    if (!prepared.error().starts_with("arguments_json is not valid JSON: ")) {
      fail("an envelope tool refused", prepared.error());
    }
    return;
  }
  if (prepared->status != tools::InvocationStatus::Approved) {
    auto approved = runner.approve_tool_invocation(prepared->id, prepared->param_fingerprint);
    if (!approved) fail("a prepared call not approvable", approved.error());
  }
  const tools::ResolvePath refuse = [](const std::string&, bool) {
    return std::expected<std::string, std::string>(std::unexpected(std::string("refused")));
  };
  const tools::ListWorkspaces none = [] {
    return std::expected<std::string, std::string>(std::unexpected(std::string("none")));
  };
  auto ran = runner.execute_tool_invocation(prepared->id, refuse, none);
  if (!ran) fail("an approved call that did not run", ran.error());
  if (ran->envelope) {
    if (ran->envelope->find('\n') != std::string::npos)
      fail("an envelope of lines", *ran->envelope);
    auto envelope = zelk::json::parse_text(*ran->envelope);
    if (!envelope) fail("an envelope its readers refuse", envelope.error().to_string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = zelk::fuzz::memory_folder("zelk-fuzz-tool-arguments");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  // The canvas tool reads its index under the application folder: a private one.
  setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  setenv("HOME", folder.c_str(), 1);
  setenv("ZELK_LOG", "off", 1);
  auto services = std::make_shared<zelk::services::HostServices>(folder / "host");
  core = std::make_shared<zelk::core::CoreService>(services);
  auto opened = zelk::agent_state::open_agent_host_state(folder / "credentials");
  if (!opened) std::abort();
  state = *opened;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A runner of its own for each input, so the network tools' rate limit starts afresh.
  tools::ToolRunner runner;
  for (const char* name : kEnvelopeTools) check_run(runner, name, text);
  (void)zelk::turn::tool_target_path(text);

  // The input as a tool's whole output: only a reading of the canvas list may follow.
  zelk::host_tools::HostToolContext context{*core, *state, "conv", folder.string()};
  (void)zelk::host_tools::dispatch_host_tool_call("zelk_canvas_list", text, context);
  (void)zelk::agent::forward_supervisor_call(*core, "zelk_supervisor_status", text);
  return 0;
}
