// A turn that picks the image model, through the built program: without the member's own
// token it asks for a sign-in and sends nothing; with it the official cloud draws.
#include <gtest/gtest.h>

#include "support/host_calls.h"
#include "support/host_process.h"
#include "support/loopback_services.h"
#include "support/sse_script.h"

namespace zelk::testing {
namespace {

// Sends the same image request twice in one conversation, before and after the membership token is
// stored, so that token is what changes between the two answers. The loopback cloud's request
// count and recorded headers show what left the host.
TEST(OfficialImageTurnE2E, TheImageModelNeedsTheMembersOwnToken) {
  LoopbackServices services{Service::cloud_api};
  FakeProvider& cloud = services.cloud();
  HostOptions options = host_options();
  options.env = services.environment();
  // A third-party key is given in the environment here and another in the credential store below.
  // Falling back to either would send a request and break the zero count.
  options.env.emplace_back("OPENAI_API_KEY", "sk-third-party");
  HostProcess host(options);
  expect_ok(host, "credential_put", {{"id", "openai"}, {"secret", "sk-stored-third-party"}});

  const Json refused =
      expect_ok(host, "agent_chat_send",
                {{"message", "a fox"}, {"conversation_id", "img"}, {"model", "morvek-img"}});
  EXPECT_EQ(refused["reply"],
            "Sign in to zelk Official membership to generate images with morvek-img.");
  // The refusal comes as a successful answer with the text in its reply, not as a command error.
  EXPECT_EQ(refused["image_generation"], true);
  EXPECT_EQ(cloud.request_count(), 0u);

  expect_ok(host, "credential_put",
            {{"id", "morvek_membership_token"}, {"secret", "member-token"}});
  cloud.push(completion_reply("![fox](https://img.test/fox.png)"));
  const Json drawn =
      expect_ok(host, "agent_chat_send",
                {{"message", "a fox"}, {"conversation_id", "img"}, {"model", "morvek-img"}});
  EXPECT_EQ(drawn["reply"], "![fox](https://img.test/fox.png)");
  EXPECT_EQ(drawn["image_urls"], Json::array({"https://img.test/fox.png"}));
  // Asserted, because the lines below index the first request.
  ASSERT_EQ(cloud.request_count(), 1u);
  EXPECT_EQ(cloud.requests()[0].path, "/v1/chat/completions");
  EXPECT_EQ(cloud.requests()[0].headers.at("authorization"), "Bearer member-token");
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace zelk::testing
