#include "host/service_hooks.h"

#include <nlohmann/json.hpp>

#include "host_tools/official_audio.h"
#include "host_tools/official_image.h"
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
  hooks.envelopes.music = run_music;
  hooks.envelopes.speech = run_speech;
  hooks.generate_image = [state = std::move(state)](const std::string& prompt) {
    return image_for_turn(*state, prompt);
  };
}

}  // namespace zelk::host
