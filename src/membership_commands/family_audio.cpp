// family_audio_speak and family_audio_transcribe: the member's speech and transcription in
// the maker's cloud, trying the two audio endpoint pairs in order.
#include <nlohmann/json.hpp>

#include "agent_state/membership_access.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "membership/audio_endpoints.h"
#include "membership/audio_request.h"
#include "membership_commands/handlers.h"
#include "membership_commands/multipart.h"
#include "text/base64.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::membership_commands {
namespace {

using Json = nlohmann::json;

// The longest text that one speech request sends; anything beyond it is cut off without an error.
constexpr std::size_t kSpeakChars = 2400;
constexpr std::string_view kEnglishVoice = "alloy";
constexpr std::string_view kChineseVoice = "zh_female_warm";

std::string text_of(const http::Response& response) {
  return text::decode_utf8_lossy(response.body);
}

// Tries the trimmed text as it stands first, then once more with every '\n' removed, so base64
// wrapped over several lines decodes too: "QUJD\nREVG" is joined to "QUJDREVG". No other inner
// character is removed. When both attempts fail, the error reported is that of the second.
std::expected<std::string, std::string> decode_audio(std::string_view given) {
  const std::string_view trimmed = text::trim_whitespace(given);
  if (auto bytes = text::base64_decode_detailed(trimmed)) return std::move(*bytes);
  std::string joined;
  for (char c : trimmed) {
    if (c != '\n') joined.push_back(c);
  }
  auto bytes = text::base64_decode_detailed(joined);
  if (!bytes) return std::unexpected("audio decode: " + bytes.error());
  return std::move(*bytes);
}

// Posts to each pair's address in order (`url_of` picks it) and answers the first 2xx body
// that `read` accepts; else the error of the last pair tried.
template <typename UrlOf, typename Read>
protocol::Answer first_audio_answer(AgentHostState& state, membership::AudioPost post,
                                    std::string last_error, UrlOf url_of, Read read) {
  // An empty endpoint list skips the loop, and the caller's starting `last_error` becomes the
  // answer.
  for (const auto& pair :
       membership::membership_audio_endpoints(state.membership.official_api_base())) {
    // Only the address changes between attempts; token, headers and body are sent again unchanged,
    // which is why `post` is passed on here and not moved.
    post.url = url_of(pair);
    auto response = membership::post_audio(post);
    if (!response.ok()) {
      last_error = response.error->message;
      continue;
    }
    const std::string answer = text_of(response.value);
    // A status outside 200 to 299 moves on to the next pair whatever its cause, so a 401 from the
    // first address does not stop the second from being tried.
    if (response.value.status < 200 || response.value.status > 299) {
      last_error = membership::audio_status_error(response.value.status, answer);
      continue;
    }
    // A body that does not parse reads as null.
    auto parsed = zelk::json::parse_text(answer);
    // `read` must therefore cope with a null value. Its refusal counts like a failed request: a
    // 200 answer without usable content still leads to the next pair.
    std::expected<Json, std::string> read_answer = read(parsed ? std::move(*parsed) : Json());
    if (read_answer) return std::move(*read_answer);
    last_error = std::move(read_answer.error());
  }
  return std::unexpected(last_error);
}

}  // namespace

// Counts code points from U+4E00 to U+9FFF only, so kana, Chinese punctuation and the extension
// blocks do not count. "你好" gives 2 and the Chinese voice; "OK 好" gives 1 and the English one.
std::string_view family_audio_voice(std::string_view text) {
  int ideographs = 0;
  for (char32_t c : text::to_code_points(text)) {
    if (c >= 0x4E00 && c <= 0x9FFF) ++ideographs;
  }
  return ideographs >= 2 ? kChineseVoice : kEnglishVoice;
}

// Both failures found here, no usable token and no text, are answered before any request is made.
protocol::Answer family_audio_speak(const nlohmann::json& args, AgentHostState& state) {
  auto token = nonblank_membership_token(state);
  if (!token) return std::unexpected(std::string("sign_in_required"));
  const std::string given = json::arg_string_any(args, {"text", "input"}).value_or("");
  // The cut comes before the trim, so leading whitespace uses up part of the limit: 10 spaces
  // followed by 2400 letters leave a script of 2390 letters.
  const std::string script(text::trim_whitespace(text::take_chars(given, kSpeakChars)));
  if (script.empty()) return std::unexpected(std::string("empty"));
  // The voice is chosen from the cut and trimmed script, so ideographs beyond the limit have no
  // influence on it.
  const Json body = {{"input", script},
                     {"model", "tts-1"},
                     {"response_format", "mp3"},
                     {"voice", family_audio_voice(script)}};
  return first_audio_answer(
      state,
      {.url = {},
       .token = *token,
       .content_type = "application/json",
       .accept = "application/json",
       .body = zelk::json::dump_compact(body)},
      "speak failed", [](const membership::AudioEndpoint& pair) { return pair.speech; },
      [](const Json& parsed) -> std::expected<Json, std::string> {
        const Json* audio = json::member(parsed, "audio");
        // The type test must come before `get_ref`, which throws when the value is not a string.
        if (audio && audio->is_string()) {
          const auto& url = audio->get_ref<const std::string&>();
          // Only an inline data URL is accepted. An ordinary web address in `audio` ends in
          // "decode", and the next pair is tried.
          if (url.size() >= 10 && url.starts_with("data:audio")) {
            return Json{{"audio", url}, {"ok", true}};
          }
        }
        return std::unexpected(std::string("decode"));
      });
}

protocol::Answer family_audio_transcribe(const nlohmann::json& args, AgentHostState& state) {
  auto token = nonblank_membership_token(state);
  if (!token) return std::unexpected(std::string("sign_in_required"));
  auto audio =
      decode_audio(json::arg_string_any(args, {"audio_b64", "audioB64", "audio"}).value_or(""));
  if (!audio) return std::unexpected(audio.error());
  // Input that decodes to no bytes at all is refused here, before a body is built or sent.
  if (audio->empty()) return std::unexpected(std::string("empty audio"));
  const std::string filename =
      json::arg_string_any(args, {"filename", "name"}).value_or("zelk-family.webm");
  const std::string mime =
      json::arg_string_any(args, {"mime", "content_type"}).value_or("audio/webm");
  const std::string language = json::arg_string_any(args, {"language", "lang"}).value_or("zh");

  // A fresh random boundary for each request makes it practically impossible for the audio bytes
  // to contain the delimiter and end the file part early.
  const std::string boundary = "zelk-" + text::Uuid::new_v4().to_string();
  std::string body;
  // The results of these two calls are not looked at because they cannot fail: the names are fixed
  // and there is no file. `language` travels as part data, which is not checked for line breaks.
  append_multipart_part(body, boundary, "model", std::nullopt, "faster-whisper-medium");
  append_multipart_part(body, boundary, "language", std::nullopt, language);
  // The file name and type come from the arguments, so this part can be refused; the half-built
  // body is then dropped.
  auto file = append_multipart_part(body, boundary, "file", MultipartFile{filename, mime}, *audio);
  if (!file) return std::unexpected(file.error());
  // Each part ends in CR LF, so this closing delimiter starts on a line of its own, as the
  // multipart format requires.
  body += "--" + boundary + "--\r\n";

  return first_audio_answer(
      state,
      {.url = {},
       .token = *token,
       .content_type = "multipart/form-data; boundary=" + boundary,
       .accept = std::nullopt,
       .body = std::move(body)},
      "transcribe failed", [](const membership::AudioEndpoint& pair) { return pair.transcription; },
      [](const Json& parsed) -> std::expected<Json, std::string> {
        if (const Json* text = json::member(parsed, "text"); text && text->is_string()) {
          // A transcription of nothing but whitespace counts as a failure, so the next pair gets
          // the same audio.
          const std::string trimmed(text::trim_whitespace(text->get_ref<const std::string&>()));
          if (!trimmed.empty()) return Json{{"ok", true}, {"text", trimmed}};
        }
        return std::unexpected(std::string("empty transcription"));
      });
}

}  // namespace zelk::membership_commands
