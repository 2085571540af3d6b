// Applying the official provider and the chat route it leaves, and how the member's token is
// kept apart from the user's own "openai" key.
#include "membership_commands/official_provider.h"

#include "agent_state/membership_access.h"
#include "membership_fixture.h"
#include "turn/resolution.h"

namespace zelk::membership_commands {
namespace {

// These tests apply the official provider and then look at what later turns would use: the
// scheme's models, the stored base URLs, the chat route and the key chosen for a given base. Most
// prepare entries in the credential store or text in memory and read the outcome through the
// command's answer or the resolvers. Memory, store and environment all take part in these choices,
// so the tests mainly fix which one wins.
class OfficialProvider : public MembershipFixture {};

TEST_F(OfficialProvider, SignedOutItFailsAndWritesNothing) {
  EXPECT_EQ(error("membership_apply_official_provider"), "not signed in");
  // Counting all entries shows that the refusal comes before the first write, so no base or route
  // is left behind without a token.
  EXPECT_EQ(stored_count(), 0u);
}

TEST_F(OfficialProvider, TheSchemeComesFromTheServiceListElseTheBuiltInOnes) {
  serve_cloud_member(cloud(), member_);
  store("morvek_membership_token", member_.token);
  // The three ids are one that only the service lists, one that is built in, and one that neither
  // knows. The unknown id is still reported as the scheme, but takes the primary model "auto".
  const struct {
    std::string selected;
    std::string model;
    std::string plan;
  } cases[] = {
      {testing::kCloudOnlySchemeId, "morvek-2.1-pro", "morvek-2.1-pro"},
      {"cloud_quality", "morvek-2.1", "morvek-2.1-pro"},
      {"nobody-knows-this", "auto", "morvek-2.1-pro"},
  };
  for (const auto& c : cases) {
    state_->membership.set_selected_scheme_text(c.selected);
    const Json result = ok("membership_apply_official_provider");
    EXPECT_EQ(result["scheme_id"], c.selected);
    EXPECT_EQ(result["model"], c.model) << c.selected;
    EXPECT_EQ(result["roles"]["primary"], c.model) << c.selected;
    EXPECT_EQ(result["roles"]["plan"], c.plan) << c.selected;
    EXPECT_EQ(result["product_models"].size(), 8u);
    EXPECT_EQ(result["note"], "Official Morvek cloud applied: membership token + " +
                                  cloud_base().substr(7) + "/v1 + scheme primary model");
  }
}

TEST_F(OfficialProvider, ABaseWithATrailingSlashGivesOneSlashBeforeV1) {
  store("morvek_membership_token", "tok");
  // The slash is put directly into the state, so the joining of base and "/v1" has to cope with
  // it; the answer and all three stored entries must agree.
  state_->membership.set_official_api_base(cloud_base() + "/");
  const std::string chat = cloud_base() + "/v1";
  EXPECT_EQ(ok("membership_apply_official_provider")["base_url"], chat);
  for (const char* id :
       {"openai_base_url", "morvek_official_base_url", "provider.openai.base_url"}) {
    EXPECT_EQ(stored(id), chat) << id;
  }
}

TEST_F(OfficialProvider, CurrentChatRoute) {
  // A stored route wins and is trimmed, even when it is an unfamiliar word such as "custom". A
  // blank or missing route is worked out from the OpenAI base: the official cloud gives
  // "official", while a relay or no base gives "byok".
  const struct {
    std::optional<std::string> route;
    std::optional<std::string> openai_base;
    std::string expected;
  } cases[] = {
      {"   ", "official", "official"},  // base filled in below
      {std::nullopt, std::nullopt, "byok"},
      {" custom ", std::nullopt, "custom"},
      {std::nullopt, "https://relay.example/v1", "byok"},
  };
  for (const auto& c : cases) {
    // The store lives through the whole loop, so both entries are cleared before each case. The
    // result is dropped because an entry may not be there to delete.
    for (const char* id : {"chat_route", "openai_base_url"}) {
      (void)state_->lock_credentials()->delete_credential(id);
    }
    if (c.route) store("chat_route", *c.route);
    if (c.openai_base) {
      store("openai_base_url",
            *c.openai_base == "official" ? cloud_base() + "/v1" : *c.openai_base);
    }
    EXPECT_EQ(current_chat_route(*state_), c.expected);
  }
}

// The user's own "openai" key survives the member's sign-in and sign-out and is the one a
// third-party base receives; the member's token goes to the official cloud only, ahead of
// any key of the environment.
TEST_F(OfficialProvider, TheMembersTokenAndTheUsersOpenaiKeyStayApart) {
  serve_cloud_member(cloud(), member_);
  store("openai", "sk-own-key");
  const std::string relay = "https://relay.example/v1";
  const std::string official = cloud_base() + "/v1";
  // Resolves the key for one base. The last argument stands in for the environment and returns the
  // same env_key whatever variable name it is asked for.
  auto key_for = [&](const std::string& base, std::optional<std::string> env_key) {
    return turn::resolve_provider_api_key(*state_, provider::ProviderKind::OpenAI, base,
                                          [env_key](std::string_view) { return env_key; });
  };

  // Signing in must not touch the "openai" entry, since the two keys are told apart by the base
  // they are resolved for.
  ok("membership_oauth_complete", {{"token", member_.token}});
  EXPECT_EQ(stored("openai"), "sk-own-key");
  EXPECT_EQ(key_for(relay, std::nullopt), "sk-own-key");
  EXPECT_EQ(key_for(official, std::nullopt), member_.token);
  // The order differs by base: for the official cloud the member's token beats the environment,
  // while for the relay the environment's key beats the stored own key.
  EXPECT_EQ(key_for(official, "sk-env"), member_.token);
  EXPECT_EQ(key_for(relay, "sk-env"), "sk-env");

  // The member's token is still stored after this switch, so the relay check below shows that the
  // base, not the absence of a session, keeps the token from being picked.
  ok("provider_use_byok");
  ok("provider_set_base_url", {{"base_url", relay}});
  EXPECT_EQ(turn::resolve_provider_base_url(*state_, provider::ProviderKind::OpenAI, std::nullopt),
            relay);
  EXPECT_EQ(key_for(relay, std::nullopt), "sk-own-key");

  ok("membership_logout");
  EXPECT_EQ(stored("openai"), "sk-own-key");
  // With the token gone, the official base resolves to the stored own key.
  EXPECT_EQ(key_for(official, std::nullopt), "sk-own-key");
}

TEST_F(OfficialProvider, TheSelectedSchemeFallsBackToTheStoredOneThenAuto) {
  EXPECT_EQ(agent_state::selected_scheme_id(*state_), "cloud_auto");
  // Text in memory comes first and is trimmed when read.
  state_->membership.set_selected_scheme_text(" cloud_economy ");
  EXPECT_EQ(agent_state::selected_scheme_id(*state_), "cloud_economy");
  // Blank text in memory counts as no choice, which lets the stored id through, trimmed as well.
  // Once the stored id is blank too, cloud_auto is the last resort.
  state_->membership.set_selected_scheme_text(" ");
  store("morvek_selected_scheme_id", "  cloud_quality ");
  EXPECT_EQ(agent_state::selected_scheme_id(*state_), "cloud_quality");
  store("morvek_selected_scheme_id", "   ");
  EXPECT_EQ(agent_state::selected_scheme_id(*state_), "cloud_auto");
  // Unlike the scheme id, the token is returned exactly as stored, so three spaces come back as
  // three spaces.
  store("morvek_membership_token", "   ");
  EXPECT_EQ(agent_state::membership_token(*state_), "   ");
}

}  // namespace
}  // namespace zelk::membership_commands
