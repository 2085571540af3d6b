/*
 * Turns a tool's marker text into generated audio. generate_official_audio checks the marker, the
 * script and the sign-in, in that order, so nothing is sent for input that cannot succeed. It then
 * builds one body and posts it to each endpoint candidate in turn until one answers with audio.
 * Only the most recent failure is kept, and it becomes the error when the candidates run out.
 */
#include "host_tools/official_audio.h"

#include <nlohmann/json.hpp>

#include "agent_state/official_target.h"
#include "json/text_parser.h"
#include "membership/audio_endpoints.h"
#include "membership/audio_request.h"
#include "text/utf8.h"

namespace zelk::host_tools {
namespace {

using Json = nlohmann::json;
using membership::AudioKind;

// The API root the audio endpoints are built from: the chat base without its "/v1".
std::string api_root_of(std::string base) {
  while (base.ends_with('/')) base.pop_back();
  if (base.ends_with("/v1")) base.resize(base.size() - 3);
  return base;
}

Json request_body(const Json& marker, const std::string& script, AudioKind kind) {
  if (kind == AudioKind::speech) {
    std::optional<std::string> voice;
    // A voice that is not a string counts as not given.
    if (const auto it = marker.find("voice"); it != marker.end() && it->is_string()) {
      voice = it->get<std::string>();
    }
    return membership::speech_request_body(script, voice);
  }
  const auto it = marker.find("seconds");
  // A negative, fractional or textual value counts as not given, and that fact is passed on
  // separately, so it differs from an explicit 0.
  const bool given = it != marker.end() && it->is_number_unsigned();
  const std::uint64_t asked = given ? it->get<std::uint64_t>() : 0;
  // Clamped before narrowing: 4294967297 would otherwise wrap to 1 second, and now becomes
  // 4294967295.
  const auto seconds = static_cast<std::uint32_t>(std::min<std::uint64_t>(asked, UINT32_MAX));
  return membership::music_request_body(script,
                                        membership::music_duration_seconds(given, seconds));
}

}  // namespace

std::expected<std::string, std::string> generate_official_audio(agent_state::AgentHostState& state,
                                                                std::string_view marker_text,
                                                                AudioKind kind) {
  const auto marker = zelk::json::parse_text(marker_text);
  if (!marker) return std::unexpected(std::string("audio envelope not valid JSON"));
  const char* key = kind == AudioKind::music ? "__zelk_generate_music" : "__zelk_generate_speech";
  const auto flag = marker->is_object() ? marker->find(key) : marker->end();
  // The flag must be the JSON value true; the number 1 or the string "true" is refused. The object
  // test comes first because a lookup result means nothing for other types.
  if (!marker->is_object() || flag == marker->end() || *flag != true) {
    return std::unexpected(std::string("audio envelope missing marker"));
  }
  const auto prompt_it = marker->find("prompt");
  const std::string prompt =
      prompt_it != marker->end() && prompt_it->is_string() ? prompt_it->get<std::string>() : "";
  // A missing prompt is treated as an empty one. The script is what gets sent, for music too,
  // while the original prompt is kept for rendering the result.
  const std::string script = membership::speech_script(prompt);
  if (script.empty()) return std::unexpected(std::string("empty script"));

  auto target = agent_state::official_cloud_target(state);
  if (!target) return std::unexpected(std::string(kAudioSignInText));

  const std::string body = zelk::json::dump_compact(request_body(*marker, script, kind));
  // The limit holds for each candidate, not for the whole call: two music candidates that both
  // time out take up to 1200 seconds.
  const auto timeout = kind == AudioKind::music ? std::chrono::seconds(600) : std::chrono::seconds(120);
  std::string last_error = "audio failed";
  for (const auto& candidate : membership::membership_audio_endpoints(api_root_of(target->base))) {
    auto response = membership::post_audio({.url = candidate.speech,
                                            .token = target->token,
                                            .content_type = "application/json",
                                            .accept = "application/json, audio/wav",
                                            .body = body,
                                            .total_timeout = timeout});
    if (!response.ok()) {
      // An invalid request is not a matter of which server answers, so the loop ends here; other
      // transport errors move on to the next candidate.
      if (response.error->kind == http::ErrorKind::InvalidRequest) {
        return std::unexpected("http_client: " + response.error->message);
      }
      last_error = "audio_failed: " + response.error->message;
      continue;
    }
    const std::string answer = text::decode_utf8_lossy(response.value.body);
    if (response.value.status < 200 || response.value.status > 299) {
      last_error = membership::audio_status_error(response.value.status, answer);
      continue;
    }
    // A 2xx answer without audio does not end the search either; it is noted as the last error and
    // the next candidate is tried.
    if (auto url = membership::extract_audio_data_url(answer)) {
      return membership::render_generated_audio(*url, prompt, kind);
    }
    last_error = "audio response carried no audio";
  }
  return std::unexpected(last_error);
}

}  // namespace zelk::host_tools
