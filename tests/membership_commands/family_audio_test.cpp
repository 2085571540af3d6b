// The family audio commands against the loopback cloud: the speech body and voice, the
// transcription's multipart body, base64 in lines, and the second endpoint pair.
#include "membership_commands/handlers.h"
#include "membership_commands/multipart.h"
#include "membership_fixture.h"
#include "text/base64.h"

namespace zelk::membership_commands {
namespace {

using testing::ProviderScript;
using testing::RecordedRequest;

class FamilyAudio : public MembershipFixture {
 protected:
  FamilyAudio() {
    serve_cloud_member(cloud(), member_);
    store("morvek_membership_token", member_.token);
  }
  RecordedRequest last_request() { return cloud().requests().back(); }
};

TEST_F(FamilyAudio, SpeakSendsTheCappedTextAndAnswersTheDataUrl) {
  const std::string long_text = "  " + std::string(2398, 'a') + "bcdef";
  const Json spoken = ok("family_audio_speak", {{"input", long_text}});
  EXPECT_EQ(spoken, Json({{"audio", member_.speech_data_url}, {"ok", true}}));
  const auto sent = last_request();
  EXPECT_EQ(sent.path, "/v1/audio/speech");
  const Json body = Json::parse(sent.body);
  EXPECT_EQ(body["input"], std::string(2398, 'a'));
  EXPECT_EQ(body["model"], "tts-1");
  EXPECT_EQ(body["response_format"], "mp3");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer " + member_.token);

  EXPECT_EQ(family_audio_voice("hello 你"), family_audio_voice(""));
  EXPECT_NE(family_audio_voice("你好"), family_audio_voice("hello"));
  ok("family_audio_speak", {{"text", "早上好"}});
  EXPECT_EQ(Json::parse(last_request().body)["voice"], family_audio_voice("你好"));
}

TEST_F(FamilyAudio, TranscribeDecodesBase64InLinesAndTrimsTheText) {
  const std::string audio(120, '\x01');
  std::string encoded = text::base64_encode(audio);
  for (std::size_t at = 76; at < encoded.size(); at += 77) encoded.insert(at, "\n");
  const Json heard = ok("family_audio_transcribe", {{"audio_b64", encoded}});
  EXPECT_EQ(heard, Json({{"ok", true}, {"text", "hello from the recording"}}));

  const auto sent = last_request();
  EXPECT_EQ(sent.path, "/v1/audio/transcriptions");
  const std::string type = sent.headers.at("content-type");
  const std::string prefix = "multipart/form-data; boundary=zelk-";
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  // The server takes the body apart; the exact bytes of the part headers are checked below.
  const std::vector<testing::FormPart> parts = {
      {"file", "zelk-family.webm", "audio/webm", audio},
      {"language", "", "", "zh"},
      {"model", "", "", "faster-whisper-medium"},
  };
  EXPECT_EQ(sent.form_parts, parts);
}

TEST_F(FamilyAudio, RefusalsBeforeTheNetwork) {
  const std::size_t before = cloud().request_count();
  EXPECT_EQ(error("family_audio_speak", {{"text", " \n "}}), "empty");
  EXPECT_EQ(error("family_audio_transcribe", {{"audio", "   "}}), "empty audio");
  EXPECT_EQ(error("family_audio_transcribe", {{"audio", "abc$"}}).rfind("audio decode: ", 0), 0u);
  // A file name with a line break would write headers of its own.
  EXPECT_EQ(error("family_audio_transcribe",
                  {{"audio", "AAAA"}, {"filename", "a.webm\r\nContent-Type: text/html"}}),
            "invalid filename");
  store("morvek_membership_token", " ");
  EXPECT_EQ(error("family_audio_speak", {{"text", "hi"}}), "sign_in_required");
  EXPECT_EQ(error("family_audio_transcribe", {{"audio", "AAAA"}}), "sign_in_required");
  EXPECT_EQ(cloud().request_count(), before);
}

TEST(Multipart, PartsAndAQuoteInANameEscaped) {
  std::string body;
  ASSERT_TRUE(append_multipart_part(body, "b", "language", std::nullopt, "zh"));
  EXPECT_EQ(body, "--b\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nzh\r\n");
  body.clear();
  ASSERT_TRUE(append_multipart_part(body, "b", "file", MultipartFile{"x\"; name=\"y", "audio/ogg"}, "D"));
  EXPECT_EQ(body,
            "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\\\"; name=\\\"y\"\r\n"
            "Content-Type: audio/ogg\r\n\r\nD\r\n");
}

// On any other base the base's membership paths come first and the official cloud second.
class FamilyAudioOnARelay : public FamilyAudio {
 protected:
  FamilyAudioOnARelay() { state_->membership.set_official_api_base(relay_.base_url()); }
  testing::FakeProvider relay_;
};

TEST_F(FamilyAudioOnARelay, TheSecondPairAnswersWhenTheFirstFails) {
  relay_.push(ProviderScript::reply(404, "no such path"));
  EXPECT_EQ(ok("family_audio_speak", {{"text", "hello"}})["audio"], member_.speech_data_url);
  EXPECT_EQ(ok("family_audio_transcribe", {{"audio", "AAAA"}})["text"], "hello from the recording");
  ASSERT_EQ(relay_.request_count(), 2u);
  EXPECT_EQ(relay_.requests()[0].path, "/api/membership/v1/audio/speech");

  // Both failing: the last pair's error.
  cloud().route("/v1/audio/speech", [](const RecordedRequest&) {
    return ProviderScript::reply(200, R"({"audio":"data:image/png;base64,AAAA"})");
  });
  EXPECT_EQ(error("family_audio_speak", {{"text", "hello"}}), "decode");
  cloud().route("/v1/audio/transcriptions", [](const RecordedRequest&) {
    return ProviderScript::reply(200, R"({"text":"   "})");
  });
  EXPECT_EQ(error("family_audio_transcribe", {{"audio", "AAAA"}}), "empty transcription");
  cloud().route("/v1/audio/transcriptions", [](const RecordedRequest&) {
    return ProviderScript::reply(502, std::string(200, 'q'));
  });
  EXPECT_EQ(error("family_audio_transcribe", {{"audio", "AAAA"}}),
            "audio HTTP 502: " + std::string(180, 'q'));
}

}  // namespace
}  // namespace zelk::membership_commands
