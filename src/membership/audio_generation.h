#pragma once
// The pure side of official speech and music: the markers the two audio tools answer with,
// the script and voice sent, the request bodies, reading an audio answer and the results
// the agent sees.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::membership {

enum class AudioKind { speech, music };

// The voice the official speech model uses when the requested one is unusable.
inline constexpr std::string_view kDefaultSpeechVoice = "news_anchor";
// The longest script sent, in characters.
inline constexpr std::size_t kSpeechScriptLimit = 4096;

// {"__zelk_generate_speech":true,"prompt":…,"voice":…}
std::string speech_call_marker(std::string_view text, const std::optional<std::string>& voice);
// {"__zelk_generate_music":true,"prompt":…,"seconds":…}, seconds mapped as the service takes them.
std::string music_call_marker(std::string_view prompt, bool seconds_given, std::uint32_t seconds);

// The trimmed text without one leading "/tts ", "/朗读 ", "/播报 " or "/speak ".
std::string strip_speech_command(std::string_view text);
// The command stripped, cut to 4096 characters, trimmed.
std::string speech_script(std::string_view prompt);
// The trimmed voice when it is 2 to 40 bytes of a-z, 0-9 and "_"; the default voice otherwise.
std::string sanitize_voice(const std::optional<std::string>& voice);
// 10, 30, the request unchanged (41..110), 90 or 110 seconds.
std::uint32_t music_duration_seconds(bool seconds_given, std::uint32_t seconds);

nlohmann::json speech_request_body(std::string_view script,
                                   const std::optional<std::string>& voice);
nlohmann::json music_request_body(std::string_view script, std::uint32_t seconds);

bool is_audio_data_url(std::string_view text);
// The body itself when it is an audio data URL, else its JSON `audio` member when that is one.
std::optional<std::string> extract_audio_data_url(std::string_view body);
std::string audio_markdown(std::string_view data_url, std::string_view script, AudioKind kind);
// The success result, compact JSON; the script is derived from the marker's prompt.
std::string render_generated_audio(std::string_view data_url, std::string_view prompt,
                                   AudioKind kind);
std::string render_audio_error(std::string_view error, AudioKind kind);

}  // namespace zelk::membership
