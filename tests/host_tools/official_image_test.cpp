/*
 * Exercises official image generation against loopback servers, from the choice of token and base
 * address to the request sent and the reply rendered. Tests store credentials with put, queue
 * scripted replies on cloud_, call generate and then inspect what the servers recorded.
 * third_party_ stands for a foreign provider, and its request count shows whether anything leaked
 * there. The last test goes through generate_image_tool_reply, which wraps the result as the
 * tool's JSON text.
 */
#include "host_tools/official_image.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_state/state.h"
#include "membership/endpoints_guard.h"
#include "support/loopback_services.h"
#include "support/temp_folder.h"

namespace zelk::host_tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zelk::testing::FakeProvider;
using zelk::testing::LoopbackServices;
using zelk::testing::ProviderScript;
using zelk::testing::Service;

// Builds a one-choice chat completion body: "hi" becomes
// {"choices":[{"message":{"content":"hi"}}]}.
std::string chat_answer(const std::string& content) {
  return json{{"choices", json::array({{{"message", {{"content", content}}}}})}}.dump();
}

class OfficialImage : public ::testing::Test {
 protected:
  OfficialImage()
      : state_(agent_state::open_agent_host_state(folder_.path() / "credentials").value()) {}
  void put(const std::string& id, const std::string& secret) {
    auto store = state_->lock_credentials();
    ASSERT_TRUE(store->put_credential(id, credentials::CredentialKind::api_key, "", secret));
  }
  // The prompt has blanks on both sides on purpose; the request test expects it to be sent as "a
  // red fox".
  std::expected<membership::ImageReply, std::string> generate(
      std::uint32_t count = 1, std::optional<std::string> size = std::nullopt,
      ImageCallOptions options = {}) {
    return generate_official_image(*state_, "  a red fox ", size, count, options);
  }

  zelk::testing::TempFolder folder_;
  std::shared_ptr<agent_state::AgentHostState> state_;
  // cloud_ and guard_ are both initialized from this member, so it must stay above them.
  LoopbackServices services_{Service::cloud_api};
  FakeProvider& cloud_ = services_.cloud();
  FakeProvider third_party_;
  membership::EndpointsGuard guard_{services_.endpoints()};
};

TEST_F(OfficialImage, WithoutTheMembersOwnTokenNothingIsSent) {
  // The text is spelled out once here to pin its wording; the later checks compare with the
  // constant.
  EXPECT_EQ(generate().error(),
            "Sign in to zelk Official membership to generate images with morvek-img.");
  // A third-party provider key is never a token for the maker's cloud.
  put("openai", "sk-third-party");
  EXPECT_EQ(generate().error(), kImageSignInText);
  // A blank membership token ends the search even with an official API key stored.
  put("morvek_official_api_key", "official-key");
  put("morvek_membership_token", "  ");
  EXPECT_EQ(generate().error(), kImageSignInText);
  EXPECT_EQ(cloud_.request_count() + third_party_.request_count(), 0u);
}

TEST_F(OfficialImage, SendsOneChatRequestToTheImageModelAndRendersItsLinks) {
  put("openai", "sk-third-party");
  put("morvek_official_api_key", "official-key");
  cloud_.push(ProviderScript::reply(200, chat_answer("Here: ![fox](https://img.test/fox.png)")));
  // Both arguments are outside the plain form: the count 9 is lowered to 4 in the message sent,
  // and the size loses its outer blanks.
  auto got = generate(9, " 512x512 ");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->markdown, "Here: ![fox](https://img.test/fox.png)");
  EXPECT_EQ(got->image_urls, std::vector<std::string>{"https://img.test/fox.png"});

  const auto sent = cloud_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/v1/chat/completions");
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer official-key");
  EXPECT_EQ(sent[0].headers.at("accept"), "application/json");
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(sent[0].headers.at("x-zelk-product-model"), "morvek-img");
  EXPECT_EQ(sent[0].headers.at("x-zelk-kind"), "image_generation");
  // 36 characters is the length of a UUID in its usual text form.
  EXPECT_EQ(sent[0].headers.at("x-zelk-request-id").size(), 36u);
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["model"], "morvek-img");
  EXPECT_EQ(body["stream"], false);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  const std::string system = body["messages"][0]["content"];
  // The length guards the whole system prompt without copying it here, so a change to its wording
  // has to update this number if the size changes.
  EXPECT_EQ(system.size(), 251u);
  EXPECT_TRUE(system.starts_with("You are Morvek Img (product model morvek-img)."));
  EXPECT_EQ(body["messages"][1],
            json({{"role", "user"},
                  {"content", "a red fox\n\n[size: 512x512]\n\n[generate 4 variations]"}}));
}

TEST_F(OfficialImage, AStoredBaseIsUsedOnlyWhenItNamesTheOfficialCloud) {
  put("morvek_membership_token", "member-token");
  // The first stored base is another provider's: the built-in official base is used.
  put("openai_base_url", third_party_.base_url() + "/v1");
  // This base does name the official cloud, but it is stored under the id that is looked at
  // second. The path below lacks /custom, so a foreign first base ends the search instead of
  // passing it on.
  put("morvek_official_base_url", cloud_.base_url() + "/custom/v1");
  cloud_.push(ProviderScript::reply(200, chat_answer("https://img.test/a.png")));
  ASSERT_TRUE(generate());
  EXPECT_EQ(third_party_.request_count(), 0u);
  ASSERT_EQ(cloud_.request_count(), 1u);
  EXPECT_EQ(cloud_.requests()[0].path, "/v1/chat/completions");
  EXPECT_EQ(cloud_.requests()[0].headers.at("authorization"), "Bearer member-token");

  // An official base with a final slash.
  put("openai_base_url", cloud_.base_url() + "/gw/v1/");
  // The slash at the end of the base must not be doubled when the endpoint path is joined on.
  ASSERT_TRUE(generate());
  EXPECT_EQ(cloud_.requests()[1].path, "/gw/v1/chat/completions");
}

TEST_F(OfficialImage, FailuresNameTheirStage) {
  put("morvek_membership_token", "t");
  // The body is 890 bytes and the message keeps the first 800, which are the 790 a's and ten of
  // the b's. The two letters make the cut visible.
  const std::string long_body = std::string(790, 'a') + std::string(100, 'b');
  cloud_.push(ProviderScript::reply(429, long_body));
  EXPECT_EQ(generate().error(), "Image generation failed (HTTP 429): " + long_body.substr(0, 800));

  auto held = ProviderScript::reply(200, "{}");
  // No headers arrive, so the call gives up while waiting for a response. The hold is released
  // only after generate has returned, which leaves the 200 ms limit as the cause of the failure.
  held.hold_before_headers = true;
  cloud_.push(held);
  auto silent = generate(1, std::nullopt, {200ms});
  cloud_.release();
  EXPECT_TRUE(silent.error().starts_with("image_generation_failed: ")) << silent.error();

  auto stalled = ProviderScript::reply(200, "{\"choices\":");
  // Here the status and the start of the JSON do arrive and the rest stalls, so the failure is
  // reported under the body stage's prefix instead.
  stalled.hold_after_chunks = true;
  cloud_.push(stalled);
  auto broken = generate(1, std::nullopt, {200ms});
  cloud_.release();
  EXPECT_TRUE(broken.error().starts_with("image_generation_body: ")) << broken.error();

  // An empty answer is no failure.
  cloud_.push(ProviderScript::reply(200, chat_answer("")));
  EXPECT_EQ(generate()->markdown, "Image generation returned an empty response.");
}

TEST_F(OfficialImage, TheToolReplyRendersTheImagesOrPassesTheFailureOn) {
  EXPECT_EQ(generate_image_tool_reply(*state_, "p", std::nullopt, 1).error(), kImageSignInText);
  put("morvek_membership_token", "t");
  // This reply lists its image under data instead of choices; the link must be picked up from that
  // shape too.
  cloud_.push(ProviderScript::reply(
      200, json{{"data", json::array({{{"url", "https://img.test/d.png"}}})}}.dump()));
  auto text = generate_image_tool_reply(*state_, "p", std::nullopt, 1);
  ASSERT_TRUE(text) << text.error();
  const json rendered = json::parse(*text);
  EXPECT_EQ(rendered["ok"], true);
  EXPECT_EQ(rendered["image_urls"], json::array({"https://img.test/d.png"}));
  EXPECT_EQ(rendered["tool"], "zelk_generate_image");
}

}  // namespace
}  // namespace zelk::host_tools
