// Official speech and music from the markers of the audio tools, against the loopback cloud:
// the token sent, the body, the candidates tried and the errors.
#include "host_tools/official_audio.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_state/state.h"
#include "membership/endpoints_guard.h"
#include "support/loopback_services.h"
#include "support/temp_folder.h"

namespace zelk::host_tools {
namespace {

using nlohmann::json;
using membership::AudioKind;
using zelk::testing::FakeProvider;
using zelk::testing::LoopbackServices;
using zelk::testing::ProviderScript;
using zelk::testing::Service;

constexpr const char* kWav = "data:audio/wav;base64,UklGRiQAAABXQVZF";

class OfficialAudio : public ::testing::Test {
 protected:
  // The credentials live inside folder_, which is declared before state_ and therefore exists when
  // this initializer runs.
  OfficialAudio()
      : state_(agent_state::open_agent_host_state(folder_.path() / "credentials").value()) {}
  // The store handle is local to this call, so its lock is gone before the generator under test
  // reads the credentials.
  void put(const std::string& id, const std::string& secret) {
    auto store = state_->lock_credentials();
    ASSERT_TRUE(store->put_credential(id, credentials::CredentialKind::api_key, "", secret));
  }
  std::expected<std::string, std::string> speak(const std::string& prompt,
                                                std::optional<std::string> voice = std::nullopt) {
    return generate_official_audio(*state_, membership::speech_call_marker(prompt, voice),
                                   AudioKind::speech);
  }

  zelk::testing::TempFolder folder_;
  std::shared_ptr<agent_state::AgentHostState> state_;
  LoopbackServices services_{Service::cloud_api, Service::site};
  // A reference into services_, so it has to be declared after it. guard_ also takes its endpoints
  // from services_ and is destroyed first.
  FakeProvider& cloud_ = services_.cloud();
  membership::EndpointsGuard guard_{services_.endpoints()};
};

// Another provider's key and a blank official key both end in the sign-in text, and the zero
// request count shows that the refusal comes before any network traffic.
TEST_F(OfficialAudio, OnlyTheMembersOwnTokenIsSent) {
  put("openai", "sk-users-own-key");
  EXPECT_EQ(speak("hello").error(), kAudioSignInText);
  put("morvek_official_api_key", "   ");
  EXPECT_EQ(speak("hello").error(), kAudioSignInText);
  EXPECT_EQ(cloud_.request_count(), 0u);

  put("morvek_membership_token", "member-tok");
  // The blanks around the data URL must be trimmed, since the expected rendering uses the bare
  // kWav. The rendering keeps the whole prompt, while the request's input loses the /TTS command
  // and the blanks after it.
  cloud_.push(ProviderScript::reply(200, json{{"audio", std::string("  ") + kWav + " "}}.dump()));
  auto spoken = speak("/TTS  Hello there", "calm_2");
  ASSERT_TRUE(spoken) << spoken.error();
  EXPECT_EQ(*spoken, membership::render_generated_audio(kWav, "/TTS  Hello there", AudioKind::speech));
  const auto sent = cloud_.requests().back();
  EXPECT_EQ(sent.path, "/v1/audio/speech");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer member-tok");
  EXPECT_EQ(sent.headers.at("accept"), "application/json, audio/wav");
  const json body = json::parse(sent.body);
  EXPECT_EQ(body["input"], "Hello there");
  EXPECT_EQ(body["voice"], "calm_2");
  EXPECT_EQ(body["model"], "morvek-tts");
}

TEST_F(OfficialAudio, AStoredBaseCountsOnlyOnTheOfficialCloud) {
  put("morvek_membership_token", "member-tok");
  FakeProvider elsewhere;
  // This base points at a second loopback server. A request there would carry the member's token
  // to a foreign host, so its count must stay at zero.
  put("openai_base_url", elsewhere.base_url() + "/v1");
  // A plain-text body that is just the data URL is accepted as well as the JSON form used above.
  cloud_.push(ProviderScript::reply(200, kWav, "text/plain"));
  ASSERT_TRUE(speak("hi"));
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_EQ(cloud_.request_count(), 1u);
}

TEST_F(OfficialAudio, MusicBodyAndTheSecondCandidate) {
  put("morvek_membership_token", "member-tok");
  // The first candidate refuses, the second (the site's membership path) answers.
  cloud_.push(ProviderScript::reply(404, "missing"));
  services_.site().push(ProviderScript::reply(200, json{{"audio", kWav}}.dump()));
  // The marker's 35 reaches the body as 30, once as the number audio_duration and once as the
  // string voice.
  auto music = generate_official_audio(*state_, membership::music_call_marker("rain", true, 35),
                                       AudioKind::music);
  ASSERT_TRUE(music) << music.error();
  EXPECT_NE(music->find("_Morvek Music · 10s spark_"), std::string::npos);
  const json body = json::parse(services_.site().requests().back().body);
  EXPECT_EQ(body["audio_duration"], 30);
  EXPECT_EQ(body["voice"], "30");
  EXPECT_EQ(body["seed"], 11);
  EXPECT_EQ(services_.site().requests().back().path, "/api/membership/v1/audio/speech");
}

TEST_F(OfficialAudio, FailureTexts) {
  EXPECT_EQ(generate_official_audio(*state_, "not json", AudioKind::speech).error(),
            "audio envelope not valid JSON");
  // The marker's kind has to match the kind asked for: a speech marker handed over as music is
  // refused like one without a marker.
  EXPECT_EQ(generate_official_audio(*state_, membership::speech_call_marker("x", std::nullopt),
                                    AudioKind::music)
                .error(),
            "audio envelope missing marker");
  // Removing the command leaves nothing to speak. No token is stored yet, so this text also shows
  // that the script is checked before sign-in.
  EXPECT_EQ(speak("/speak ").error(), "empty script");

  put("morvek_membership_token", "member-tok");
  // A data URL with no payload is not an answer even with status 200, so the site is tried next.
  // Its 503 is the error reported, with the 300-byte body cut to 180.
  cloud_.push(ProviderScript::reply(200, R"({"audio":"data:audio/wav;base64,"})"));
  services_.site().push(ProviderScript::reply(503, std::string(300, 'e')));
  EXPECT_EQ(speak("hi").error(), "audio HTTP 503: " + std::string(180, 'e'));
  // Status 200 alone is not success: a body with no data URL in it yields the no-audio text.
  services_.site().push(ProviderScript::reply(200, "RIFF raw bytes"));
  EXPECT_EQ(speak("hi").error(), "audio response carried no audio");
}

}  // namespace
}  // namespace zelk::host_tools
