/*
 * Covers the text handled around speech and music generation: call markers, the script and voice
 * taken from a request, request bodies, the audio link found in an answer, and the rendered
 * result. Each stage is tested apart with fixed inputs, and JSON is mostly compared as text, so
 * key order and nulls count too.
 */
#include "membership/audio_generation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "text/utf8.h"

namespace zelk::membership {
namespace {

TEST(AudioMarkers, ByteForByte) {
  EXPECT_EQ(speech_call_marker("你好 world", std::nullopt),
            R"({"__zelk_generate_speech":true,"prompt":"你好 world","voice":null})");
  EXPECT_EQ(speech_call_marker("hi", "calm_2"),
            R"({"__zelk_generate_speech":true,"prompt":"hi","voice":"calm_2"})");
  // The marker already carries the mapped length: 35 becomes 30, and with the flag false it is the
  // default 10.
  EXPECT_EQ(music_call_marker("lofi rain", true, 35),
            R"({"__zelk_generate_music":true,"prompt":"lofi rain","seconds":30})");
  EXPECT_EQ(music_call_marker("lofi", false, 0),
            R"({"__zelk_generate_music":true,"prompt":"lofi","seconds":10})");
}

// A command counts when a blank or the end of the text follows it, so "/ttsHello" is left alone.
// One command is taken off: "/tts /tts twice" keeps its second.
TEST(SpeechScript, StripsOneLeadingCommand) {
  const struct {
    std::string_view prompt;
    std::string_view script;
  } cases[] = {
      {"  /TTS   Hello  ", "Hello"}, {"/speak Hi there", "Hi there"},   {"/朗读 新闻", "新闻"},
      {"/播报  天气 ", "天气"},      {"/tts /tts twice", "/tts twice"}, {"/speak", ""},
      {"/ttsHello", "/ttsHello"},    {"plain text", "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(speech_script(c.prompt), c.script) << c.prompt;

  const std::string long_prompt(5000, 'a');
  EXPECT_EQ(speech_script(long_prompt).size(), 4096u);
  // This character takes three bytes in UTF-8, so the limit of 4096 must be counted in characters;
  // the script then has 12288 bytes.
  std::string wide;
  for (int i = 0; i < 5000; ++i) wide += "读";
  EXPECT_EQ(text::count_chars(speech_script(wide)), 4096u);
  // A cut that leaves blanks at the end is trimmed after the cut.
  EXPECT_EQ(speech_script(std::string(4095, 'a') + "  b"), std::string(4095, 'a'));
}

// The name is trimmed, then taken or refused as a whole, not repaired. Capitals, hyphens and a
// single letter are refused; 40 characters pass and 41 do not.
TEST(SpeechVoice, FallsBackToTheDefault) {
  const struct {
    std::optional<std::string> voice;
    std::string sent;
  } cases[] = {
      {"calm_2", "calm_2"},
      {" calm_2 ", "calm_2"},
      {"Calm", std::string(kDefaultSpeechVoice)},
      {"a", std::string(kDefaultSpeechVoice)},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), std::string(kDefaultSpeechVoice)},
      {"news-anchor", std::string(kDefaultSpeechVoice)},
      {std::nullopt, std::string(kDefaultSpeechVoice)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_voice(c.voice), c.sent) << c.voice.value_or("<none>");
  }
}

// The rows sit on the edges of the ranges. Between 41 and 110 the number is sent as asked, but 111
// drops to 90 and 181 gives 110, so a longer wish can yield a shorter piece.
TEST(MusicLength, MapsToTheLengthsTheServiceTakes) {
  const std::pair<std::optional<std::uint32_t>, std::uint32_t> cases[] = {
      {std::nullopt, 10}, {5, 10},   {12, 10},  {13, 30},   {40, 30},           {41, 41},
      {110, 110},         {111, 90}, {180, 90}, {181, 110}, {4000000000u, 110},
  };
  for (const auto& [asked, sent] : cases) {
    EXPECT_EQ(music_duration_seconds(asked.has_value(), asked.value_or(0)), sent)
        << asked.value_or(0);
  }
}

TEST(AudioRequestBodies, ByteForByte) {
  EXPECT_EQ(json::dump_compact(music_request_body("雨声", 30)),
            R"({"audio_duration":30,"input":"雨声","model":"morvek-music",)"
            R"("response_format":"wav","seed":11,"voice":"30"})");
  const nlohmann::json speech = speech_request_body("你好", "Bad Voice");
  const std::string instructions = speech["instructions"];
  EXPECT_EQ(instructions.size(), 135u);
  EXPECT_EQ(text::count_chars(instructions), 45u);
  EXPECT_EQ(
      json::dump_compact(speech),
      R"({"input":"你好","instructions":"请用新闻播音腔，吐字清楚，语速中等，数字读完整，)"
      R"(专名不吞字。不要口语，不要气声，不要唱歌。","model":"morvek-tts","response_format":"wav",)"
      R"("voice":"news_anchor"})");
}

// The prefix is matched without regard to case and the payload must not be empty. Raw WAV bytes
// are refused: the answer has to be a data URL, bare or under "audio".
TEST(AudioAnswer, TakesOnlyAudioDataUrls) {
  const struct {
    std::string_view body;
    std::optional<std::string> url;
  } cases[] = {
      {"  data:audio/wav;base64,UklGRg==  ", "data:audio/wav;base64,UklGRg=="},
      {R"({"audio":"  DATA:AUDIO/WAV;BASE64,AAAA  "})", "DATA:AUDIO/WAV;BASE64,AAAA"},
      {R"({"audio":"data:audio/wav;base64,"})", std::nullopt},
      {R"({"audio":"data:image/png;base64,AAAA"})", std::nullopt},
      {R"({"audio":5})", std::nullopt},
      {"RIFF....WAVEfmt", std::nullopt},
      {"data:audio/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_audio_data_url(c.body), c.url) << c.body;
}

TEST(AudioResults, ByteForByte) {
  const std::string url = "data:audio/wav;base64,AAAA";
  // The command is stripped in both places, but the line feed becomes a blank only in the image
  // text; the prompt keeps it.
  EXPECT_EQ(render_generated_audio(url, "/tts line one\nline two", AudioKind::speech),
            R"({"markdown":"![line one line two](data:audio/wav;base64,AAAA)\n\n)"
            R"(_Morvek TTS · broadcast_","ok":true,"product_model":"morvek-tts",)"
            R"("prompt":"line one\nline two","tool":"zelk_generate_speech"})");
  EXPECT_EQ(audio_markdown(url, std::string(100, 'm'), AudioKind::music),
            "![" + std::string(80, 'm') + "](" + url + ")\n\n_Morvek Music · 10s spark_");
  EXPECT_EQ(render_audio_error("empty script", AudioKind::music),
            R"({"error":"empty script","ok":false,"tool":"zelk_generate_music"})");
}

}  // namespace
}  // namespace zelk::membership
