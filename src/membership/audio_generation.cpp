/*
 * Prepares what the speech and music tools send and report, with text and JSON work only and no
 * network access. The markers carry the prompt as given; speech_script later strips and cuts it,
 * and render_generated_audio runs the same step so that it reports the shortened script. Answers
 * go through extract_audio_data_url, whose result has the form that audio_markdown embeds. No
 * state is kept between calls.
 */
#include "membership/audio_generation.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "membership/text_scan.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::membership {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kSpeechInstructions =
    "请用新闻播音腔，吐字清楚，语速中等，数字读完整，专名不吞字。不要口语，不要气声，不要唱歌。";

std::string_view tool_name(AudioKind kind) {
  return kind == AudioKind::music ? "zelk_generate_music" : "zelk_generate_speech";
}

std::string_view product_model(AudioKind kind) {
  return kind == AudioKind::music ? "morvek-music" : "morvek-tts";
}

bool is_voice_char(char c) {
  // Capitals and hyphens are refused, so a voice given as "News_Anchor" ends up as the default.
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// The voice goes into the marker unchecked, or as null when none was given; sanitize_voice is
// applied when the request body is built.
std::string speech_call_marker(std::string_view text, const std::optional<std::string>& voice) {
  return json::dump_compact(Json{{"__zelk_generate_speech", true},
                                 {"prompt", text},
                                 {"voice", voice ? Json(*voice) : Json(nullptr)}});
}

std::string music_call_marker(std::string_view prompt, bool seconds_given, std::uint32_t seconds) {
  return json::dump_compact(Json{{"__zelk_generate_music", true},
                                 {"prompt", prompt},
                                 {"seconds", music_duration_seconds(seconds_given, seconds)}});
}

// Only one command is removed: "/tts /speak hi" gives "/speak hi".
std::string strip_speech_command(std::string_view input) {
  const std::string_view trimmed = text::trim_whitespace(input);
  // Lower-casing ASCII keeps every other byte, so the prefix lengths carry over.
  const std::string lower = text::ascii_lower(trimmed);
  for (std::string_view command : {"/tts ", "/朗读 ", "/播报 ", "/speak "}) {
    // The blank is part of each command, so a word that merely begins like one, as in "/ttsx hi",
    // stays whole.
    if (std::string_view(lower).starts_with(command)) {
      return std::string(text::trim_whitespace(trimmed.substr(command.size())));
    }
    // A bare command lost its blank to the trim: there is nothing to read.
    if (lower == command.substr(0, command.size() - 1)) return {};
  }
  return std::string(trimmed);
}

// The command is stripped before the cut so that it uses up none of the 4096 characters. The last
// trim removes white space the cut may leave at the end.
std::string speech_script(std::string_view prompt) {
  const std::string stripped = strip_speech_command(prompt);
  return std::string(text::trim_whitespace(text::take_chars(stripped, kSpeechScriptLimit)));
}

std::string sanitize_voice(const std::optional<std::string>& voice) {
  if (voice) {
    const std::string_view v = text::trim_whitespace(*voice);
    // The size is in bytes, which equals characters here because is_voice_char accepts ASCII only.
    const bool usable = v.size() >= 2 && v.size() <= 40 &&
                        std::all_of(v.begin(), v.end(), [](char c) { return is_voice_char(c); });
    if (usable) return std::string(v);
  }
  return std::string(kDefaultSpeechVoice);
}

// The steps do not simply rise: 12 gives 10, 13 gives 30, 100 stays 100, 120 gives 90 and 200
// gives 110. Mapping a result again, as a given value, leaves it unchanged, so a value taken from
// a marker can pass through twice.
std::uint32_t music_duration_seconds(bool seconds_given, std::uint32_t seconds) {
  if (!seconds_given || seconds < 13) return 10;
  if (seconds <= 40) return 30;
  if (seconds <= 110) return seconds;
  if (seconds <= 180) return 90;
  return 110;
}

Json speech_request_body(std::string_view script, const std::optional<std::string>& voice) {
  return Json{{"model", "morvek-tts"},
              {"input", script},
              {"voice", sanitize_voice(voice)},
              {"instructions", kSpeechInstructions},
              {"response_format", "wav"}};
}

// The seconds are used as passed, without music_duration_seconds, so the caller maps them first.
// They appear twice: 30 gives audio_duration 30 and the voice "30".
Json music_request_body(std::string_view script, std::uint32_t seconds) {
  return Json{{"model", "morvek-music"},          {"input", script}, {"audio_duration", seconds},
              {"voice", std::to_string(seconds)}, {"seed", 11},      {"response_format", "wav"}};
}

bool is_audio_data_url(std::string_view input) {
  const std::string lower = text::ascii_lower(text::trim_whitespace(input));
  if (lower.size() <= 10 || !lower.starts_with("data:audio/")) return false;
  const std::size_t marker = lower.find(";base64,");
  // The marker is 8 characters long, so this asks for at least one character after it:
  // "data:audio/wav;base64," is refused. The payload itself is not decoded.
  return marker != std::string::npos && marker + 8 < lower.size();
}

std::optional<std::string> extract_audio_data_url(std::string_view body) {
  const std::string_view trimmed = text::trim_whitespace(body);
  // The URL is copied from the original text and not from a lower-cased one, because base64 data
  // depends on letter case.
  if (is_audio_data_url(trimmed)) return std::string(trimmed);
  auto parsed = json::parse_text(trimmed);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto audio = parsed->find("audio");
  // The type is tested first because get_ref throws when the value is not a string.
  if (audio == parsed->end() || !audio->is_string()) return std::nullopt;
  const std::string_view url = text::trim_whitespace(audio->get_ref<const std::string&>());
  if (!is_audio_data_url(url)) return std::nullopt;
  return std::string(url);
}

std::string audio_markdown(std::string_view data_url, std::string_view script, AudioKind kind) {
  std::string alt(text::take_chars(script, 80));
  // Line breaks become blanks so that the image's alternative text stays on one line.
  std::replace(alt.begin(), alt.end(), '\n', ' ');
  const std::string_view label =
      kind == AudioKind::music ? "_Morvek Music · 10s spark_" : "_Morvek TTS · broadcast_";
  return "![" + alt + "](" + std::string(data_url) + ")\n\n" + std::string(label);
}

std::string render_generated_audio(std::string_view data_url, std::string_view prompt,
                                   AudioKind kind) {
  const std::string script = speech_script(prompt);
  return json::dump_compact(Json{{"ok", true},
                                 {"tool", tool_name(kind)},
                                 {"product_model", product_model(kind)},
                                 {"markdown", audio_markdown(data_url, script, kind)},
                                 {"prompt", script}});
}

std::string render_audio_error(std::string_view error, AudioKind kind) {
  return json::dump_compact(Json{{"ok", false}, {"tool", tool_name(kind)}, {"error", error}});
}

}  // namespace zelk::membership
