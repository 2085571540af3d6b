// The member's services through the built program against the loopback cloud: status and
// reports signed out and in, boost, settings sync, sessions, family audio and the smoke
// check; and in turns, the speech and music tools and the official web search.
#include <gtest/gtest.h>

#include "support/fake_cloud.h"
#include "support/host_calls.h"
#include "support/host_process.h"
#include "support/loopback_services.h"
#include "support/sse_script.h"
#include "text/base64.h"

namespace zelk::testing {
namespace {

// Each test gets its own loopback services, member and scripted model. The constructor body runs
// after the members below are built, so the cloud knows the member before a test starts a host. A
// test then passes options() to HostProcess, drives the host with commands, and reads what the
// cloud and the model recorded to see what was really sent.
class MembershipServicesE2E : public ::testing::Test {
 protected:
  MembershipServicesE2E() { serve_cloud_member(services_.cloud(), member_); }
  HostOptions options() {
    HostOptions o = host_options();
    // This assignment replaces the whole environment list that came from host_options(), so the
    // key has to be appended after it or it would be lost.
    o.env = services_.environment();
    o.env.emplace_back("OPENAI_API_KEY", "sk-e2e");
    return o;
  }
  void sign_in(HostProcess& host) {
    expect_ok(host, "membership_login_password",
              {{"username", member_.username}, {"password", member_.password}});
  }
  // The tool results the model was sent back, by call id.
  static std::map<std::string, std::string> tool_results(const RecordedRequest& request) {
    // A later message with the same call id overwrites an earlier one. The second test depends on
    // this: both its turns use call-0 in one conversation, so if the history still carries the
    // speech result, the search result after it wins.
    std::map<std::string, std::string> out;
    const Json doc = Json::parse(request.body);
    for (const auto& m : doc["messages"]) {
      if (m.value("role", "") == "tool") out[m["tool_call_id"]] = m["content"];
    }
    return out;
  }

  LoopbackServices services_{Service::cloud_api, Service::site, Service::search_api,
                             Service::search_lite};
  CloudMember member_;
  FakeProvider model_;
};

TEST_F(MembershipServicesE2E, ReportsActionsSyncSessionsAudioAndSmoke) {
  HostProcess host(options());
  const Json signed_out = expect_ok(host, "membership_status");
  EXPECT_EQ(signed_out["signed_in"], false);
  EXPECT_TRUE(signed_out["user"].is_null());
  EXPECT_EQ(expect_ok(host, "membership_quota")["signed_in"], false);
  EXPECT_EQ(expect_ok(host, "membership_boost")["ok"], false);
  EXPECT_EQ(expect_ok(host, "membership_education")["ok"], true);
  // The four commands above must be answered without a single cloud request, which can be checked
  // only before sign_in runs. Signed-out boost still passes expect_ok because the command itself
  // succeeds and the refusal sits inside its result.
  EXPECT_EQ(services_.cloud().request_count(), 0u);

  sign_in(host);
  expect_ok(host, "membership_set_scheme", {{"id", "cloud_quality"}});
  const Json status = expect_ok(host, "membership_status");
  EXPECT_EQ(status["signed_in"], true);
  EXPECT_EQ(status["user"]["id"], member_.id);
  EXPECT_EQ(status["plan_badge"]["plan_id"], "pro");
  EXPECT_EQ(status["route"], "official");
  EXPECT_EQ(status["scheme_roles"]["scout"], "morvek-2.1-fast");

  EXPECT_EQ(expect_ok(host, "membership_boost_checkin")["packs"], 3);
  // Spaces around the code must not stop it from being accepted.
  EXPECT_EQ(expect_ok(host, "membership_boost_redeem_invite", {{"code", " FRIEND "}})["packs"], 5);
  EXPECT_EQ(expect_error(host, "membership_boost_redeem_invite", {{"code", kRefusedInviteCode}}),
            "invite code not found");

  EXPECT_EQ(expect_ok(host, "membership_settings_sync_pull")["preferred_model"], "morvek-2.1-pro");
  expect_ok(host, "membership_settings_sync_push",
            {{"settings", {{"providers", {{"openai", {{"apiKey", "sk-deep"}}}}}}}});
  // Read straight after the push, because back() is whichever cloud request came last. The PUT
  // confirms it is the push, and the body search shows that the API key nested in the settings did
  // not go to the cloud.
  const auto pushed = services_.cloud().requests().back();
  EXPECT_EQ(pushed.method, "PUT");
  EXPECT_EQ(pushed.body.find("sk-deep"), std::string::npos);

  EXPECT_EQ(expect_ok(host, "membership_sessions")["sessions"], cloud_sessions());
  EXPECT_EQ(expect_ok(host, "membership_revoke_session", {{"all_others", true}})["revoked"], 2);
  // With neither a session id nor all_others the command is an error, so a bare call cannot be
  // taken as "revoke everything".
  EXPECT_EQ(expect_error(host, "membership_revoke_session"), "session_id or all_others required");

  EXPECT_EQ(expect_ok(host, "family_audio_speak", {{"text", "hello"}})["audio"],
            member_.speech_data_url);
  std::string audio = text::base64_encode(std::string(100, 'w'));
  // 100 bytes encode to 136 base64 characters (34 groups of 4), so a newline at 76 lands inside
  // the text, as in MIME line wrapping. Transcription must still accept it.
  audio.insert(76, "\n");
  EXPECT_EQ(expect_ok(host, "family_audio_transcribe", {{"audio", audio}})["text"],
            "hello from the recording");

  // Both command names must run the same smoke check and report nine passing checks.
  for (const char* cmd : {"membership_joint_smoke", "joint_debug_smoke"}) {
    const Json smoke = expect_ok(host, cmd);
    EXPECT_EQ(smoke["pass"], true);
    EXPECT_EQ(smoke["checks"].size(), 9u);
  }
  host.close_stdin();
  // A fatal check, so the second host is not started unless the first one has ended cleanly.
  ASSERT_EQ(host.wait_exit(), 0);

  // After a restart the first report brings the stored scheme back into memory.
  HostProcess again(options());
  EXPECT_EQ(expect_ok(again, "membership_status")["selected_scheme_id"], "cloud_quality");
  again.close_stdin();
  ASSERT_EQ(again.wait_exit(), 0);
}

TEST_F(MembershipServicesE2E, AudioToolsAndTheOfficialSearchInTurns) {
  // Replies are used in the order pushed, two per turn: one asking for tools, then the closing
  // text. Two turns therefore make four model requests, and the tool results travel in those at
  // index 1 and 3.
  model_.push(calls_reply({{"call-0", "zelk_generate_speech", {{"text", "read this"}}},
                           {"call-1", "zelk_generate_music", {{"prompt", "rain"}, {"seconds", 20}}},
                           {"call-2", "zelk_web_search", {{"query", "what is zelk"}}}}));
  model_.push(text_reply("done"));
  model_.push(calls_reply({{"call-0", "zelk_web_search", {{"query", "rust"}}}}));
  model_.push(text_reply("plain"));
  // The plain search services are scripted up front, but their answer is checked in the second
  // turn, after the preference is switched off.
  services_.search_api().push(ProviderScript::reply(
      200, R"({"AbstractText":"A language","Heading":"Rust","AbstractURL":"https://rust.test"})"));
  services_.search_lite().push(ProviderScript::reply(200, "", "text/html"));
  HostProcess host(options());
  sign_in(host);
  const Json send = {{"message", "go"},
                     {"conversation_id", "svc"},
                     {"request_id", "r1"},
                     {"base_url", model_.base_url()},
                     {"mode", "agent"}};
  EXPECT_EQ(expect_ok(host, "agent_chat_send", send)["reply"], "done");
  // Fatal, because the next line indexes the second request.
  ASSERT_EQ(model_.request_count(), 2u);
  auto results = tool_results(model_.requests()[1]);
  // A tool result is JSON text held in a message string, so it needs a second parse after the
  // request body's own.
  const Json speech = Json::parse(results.at("call-0"));
  EXPECT_EQ(speech["ok"], true);
  EXPECT_EQ(speech["product_model"], "morvek-tts");
  EXPECT_NE(speech["markdown"].get<std::string>().find(member_.speech_data_url), std::string::npos);
  EXPECT_EQ(Json::parse(results.at("call-1"))["product_model"], "morvek-music");
  // Speech and music both go to /v1/audio/speech, so one call of each gives a count of 2. Other
  // cloud requests, such as the sign-in, are skipped, and each audio call must carry the member's
  // token.
  std::size_t audio_calls = 0;
  for (const auto& r : services_.cloud().requests()) {
    if (r.path != "/v1/audio/speech") continue;
    ++audio_calls;
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + member_.token);
  }
  EXPECT_EQ(audio_calls, 2u);
  const Json card = Json::parse(results.at("call-2"));
  EXPECT_EQ(card["engine"], "official_morvek_search");
  const Json digest =
      expect_ok(host, "agent_chat_get", {{"conversation_id", "svc"}})["session_memory"]["scout_digest"];
  // The official search also leaves its sources in the conversation's session memory, where a
  // later read can find them.
  ASSERT_FALSE(digest["sources"].empty());
  EXPECT_EQ(digest["sources"][0]["url"], "https://zelk.example/");

  // With the preference off the plain search answers.
  expect_ok(host, "membership_set_prefer_official_host", {{"prefer", false}});
  Json second = send;
  // The second turn stays in conversation svc and differs from the first only in its request id.
  second["request_id"] = "r2";
  expect_ok(host, "agent_chat_send", second);
  ASSERT_EQ(model_.request_count(), 4u);
  results = tool_results(model_.requests()[3]);
  EXPECT_EQ(Json::parse(results.at("call-0"))["engine"], "duckduckgo");
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace zelk::testing
