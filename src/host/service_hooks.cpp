#include "host/service_hooks.h"

#include <nlohmann/json.hpp>

#include "agent_state/workspace_roots.h"
#include "alignment/change_tools.h"
#include "core/service.h"
#include "host_tools/dispatcher.h"
#include "host_tools/official_audio.h"
#include "host_tools/official_image.h"
#include "services/path_policy.h"
#include "turn/engine.h"
#include "turn/judge_eval_step.h"
#include "turn/web_search_step.h"

namespace zelk::host {
namespace {

std::expected<std::string, std::string> run_judge(const turn::EnvelopeCall& call) {
  return turn::run_judge_eval(call.text, *call.turn.state);
}

std::expected<std::string, std::string> run_web_search(const turn::EnvelopeCall& call) {
  return turn::web_search_envelope_step(call.text, call.invocation.conversation_id, *call.turn.core,
                                        *call.turn.state);
}

// The dispatcher has checked the prompt and brought the size and count into range.
std::expected<std::string, std::string> run_image(const turn::EnvelopeCall& call) {
  const auto& args = call.args;
  std::optional<std::string> size;
  if (args["size"].is_string()) size = args["size"].get<std::string>();
  return host_tools::generate_image_tool_reply(*call.turn.state, args["prompt"].get<std::string>(),
                                               size, args["n"].get<std::uint32_t>());
}

std::expected<turn::ImageAnswer, std::string> image_for_turn(agent_state::AgentHostState& state,
                                                             const std::string& prompt) {
  auto reply = host_tools::generate_official_image(state, prompt, std::nullopt, 1);
  if (!reply) return std::unexpected(reply.error());
  return turn::ImageAnswer{reply->markdown, reply->image_urls};
}

// The folder the repository tools work in: the conversation's root, else a root the model
// named, else the active workspace's; it must lie inside the workspace roots, so no git or gh
// starts in a folder nobody opened.
std::expected<services::CheckedRoot, std::string> repository_root(const turn::EnvelopeCall& call) {
  std::optional<std::string> root;
  if (auto it = call.envelope.find("workspace_root");
      it != call.envelope.end() && it->is_string()) {
    root = it->get<std::string>();
  } else if (auto named = call.args.find("root"); named != call.args.end() && named->is_string()) {
    root = named->get<std::string>();
  } else {
    root = agent_state::active_workspace_root(*call.turn.core);
  }
  return call.turn.core->services().path_policy().check_root(root.value_or("."),
                                                             services::PathCheckMode::Strict);
}

// The model's lint runs a linter of the workspace's own folder only when the user approved
// the call before it ran; otherwise (Plan mode, a call that runs without asking) only the
// user's own linters run, and the answer names what was passed over.
std::expected<std::string, std::string> run_lint_changes(const turn::EnvelopeCall& call) {
  const auto sources = call.invocation.grade == "confirm"
                           ? alignment::LinterSources::WorkspaceAndPath
                           : alignment::LinterSources::UserOnly;
  auto root = repository_root(call);
  if (!root) return std::unexpected(root.error());
  return alignment::lint_changes_reply(root->text(), call.args, sources, call.cancel);
}

std::expected<std::string, std::string> run_pr_comment(const turn::EnvelopeCall& call) {
  auto root = repository_root(call);
  if (!root) return std::unexpected(root.error());
  return alignment::pr_comment_reply(root->text(), call.args, call.cancel);
}

std::expected<std::string, std::string> run_music(const turn::EnvelopeCall& call) {
  return host_tools::generate_official_audio(*call.turn.state, call.text,
                                             membership::AudioKind::music);
}

std::expected<std::string, std::string> run_speech(const turn::EnvelopeCall& call) {
  return host_tools::generate_official_audio(*call.turn.state, call.text,
                                             membership::AudioKind::speech);
}

}  // namespace

void install_service_hooks(turn::TurnHooks& hooks,
                           std::shared_ptr<agent_state::AgentHostState> state) {
  hooks.envelopes.judge = run_judge;
  hooks.envelopes.web_search = run_web_search;
  hooks.envelopes.image = run_image;
  hooks.envelopes.lint = run_lint_changes;
  hooks.envelopes.pr_comment = run_pr_comment;

  hooks.envelopes.music = run_music;
  hooks.envelopes.speech = run_speech;
  hooks.generate_image = [state = std::move(state)](const std::string& prompt) {
    return image_for_turn(*state, prompt);
  };
}

}  // namespace zelk::host
