// Sign-out, the switch to own keys, provider base URLs and the host-services preference:
// which entries each writes and removes.
#include "membership_fixture.h"

namespace zelk::membership_commands {
namespace {

// These tests follow the stored entries through sign-out, the switch to own keys, setting a
// provider base and setting the host preference. Each case first writes a full set of entries,
// runs one command and then checks what is gone, what is kept and what is rewritten. The deciding
// question is usually whether a stored base is the official cloud's or someone else's, since only
// official bases are cleared along with the official route.
class RouteCommands : public MembershipFixture {
 protected:
  std::string official() { return cloud_base() + "/v1"; }
  // Writes what a signed-in member on the official route would have. The scheme and the preference
  // are given values other than their defaults, so a test can tell a kept entry from a missing
  // one.
  void sign_in_entries() {
    for (const char* id : {"morvek_membership_token", "morvek_official_api_key"}) store(id, "tok");
    for (const char* id : {"openai_base_url", "morvek_official_base_url"}) store(id, official());
    store("chat_route", "official");
    store("morvek_selected_scheme_id", "cloud_quality");
    store("host_services_prefer_official", "0");
  }
};

TEST_F(RouteCommands, SignOutRemovesTheMembersEntriesOnly) {
  // On an empty store, sign-out still succeeds and reports the same end state, so it may be
  // repeated.
  EXPECT_EQ(ok("membership_logout"), Json({{"ok", true}, {"route", "byok"}, {"signed_in", false}}));

  const struct {
    std::string provider_base;  // "official" stands for the cloud's chat base
    bool kept;
  } cases[] = {{"official", false}, {"https://my-relay.example/v1", true}};
  for (const auto& c : cases) {
    // The last sign-out removed most entries, so each case writes them again before it starts.
    sign_in_entries();
    store("openai", "sk-own");
    const std::string base = c.provider_base == "official" ? official() : c.provider_base;
    store("provider.openai.base_url", base);
    ok("membership_logout");
    for (const char* id : {"morvek_membership_token", "morvek_official_api_key", "openai_base_url",
                           "morvek_official_base_url", "chat_route"}) {
      EXPECT_EQ(stored(id), std::nullopt) << id;
    }
    // The provider base is judged by its value: it goes when it is the cloud's chat base and stays
    // when it is the user's relay.
    EXPECT_EQ(stored("provider.openai.base_url"),
              c.kept ? std::optional<std::string>(base) : std::nullopt);
    // The own key, the scheme and the preference belong to the user rather than to the session, so
    // they outlive the sign-out.
    EXPECT_EQ(stored("openai"), "sk-own");
    EXPECT_EQ(stored("morvek_selected_scheme_id"), "cloud_quality");
    EXPECT_EQ(stored("host_services_prefer_official"), "0");
  }
}

TEST_F(RouteCommands, OwnKeysLeaveTheOfficialBaseAndKeepTheSession) {
  // Two command names do the same work, so both must leave identical entries.
  for (const char* cmd : {"provider_use_byok", "membership_clear_official_chat_routing"}) {
    sign_in_entries();
    store("provider.openai.base_url", official());
    const Json result = ok(cmd);
    EXPECT_EQ(result["route"], "byok");
    EXPECT_EQ(result["note"],
              "Official chat base cleared. Use Settings → AI for third-party key/base. Membership "
              "session kept for quota UI.");
    // Here the route is written as "byok", whereas sign-out removes the entry altogether.
    EXPECT_EQ(stored("chat_route"), "byok");
    for (const char* id :
         {"openai_base_url", "morvek_official_base_url", "provider.openai.base_url"}) {
      EXPECT_EQ(stored(id), std::nullopt) << cmd << " " << id;
    }
    // Both token entries stay, because the session is still needed for the quota once chat uses
    // other keys.
    EXPECT_EQ(stored("morvek_membership_token"), "tok");
    EXPECT_EQ(stored("morvek_official_api_key"), "tok");
  }
}

TEST_F(RouteCommands, ProviderBaseUrls) {
  // This base is not the loopback cloud's, yet setting it below keeps the official route, while
  // setting a relay ends it.
  const std::string maker = "https://api.zelk-cloud.invalid/v1";
  // No arguments, or a blank URL, clear the base of the default provider "openai". A relay for
  // "openai" is trimmed, stored and ends the official route. The provider name goes into the entry
  // name as given, so "OpenAI" writes an entry of its own and leaves the route alone, as does
  // "groq", named here through "kind".
  const struct {
    Json args;
    std::string entry;
    std::optional<std::string> value;  // of the entry afterwards
    bool leaves_official;              // chat_route byok and the official bases gone
  } cases[] = {
      {nullptr, "provider.openai.base_url", std::nullopt, false},
      {{{"baseUrl", "   "}}, "provider.openai.base_url", std::nullopt, false},
      {{{"base_url", " https://relay.example/v1 "}},
       "provider.openai.base_url",
       "https://relay.example/v1",
       true},
      {{{"base_url", maker}}, "provider.openai.base_url", maker, false},
      {{{"provider", "OpenAI"}, {"base_url", "https://relay.example"}},
       "provider.OpenAI.base_url",
       "https://relay.example",
       false},
      {{{"kind", "groq"}, {"base_url", "https://groq.example"}},
       "provider.groq.base_url",
       "https://groq.example",
       false},
  };
  for (const auto& c : cases) {
    // All four entries are reset for each case. The old base makes a clear visible, and the
    // official bases and route show whether the command left them alone.
    store("provider.openai.base_url", "https://old.example");
    store("openai_base_url", maker);
    store("morvek_official_base_url", maker);
    store("chat_route", "official");
    const Json result = ok("provider_set_base_url", c.args);
    EXPECT_EQ(stored(c.entry), c.value) << c.args;
    if (c.value) {
      EXPECT_EQ(result["base_url"], *c.value);
    } else {
      // A clear names the provider it fell back to and gives a null base, so a caller can tell it
      // from a set.
      EXPECT_EQ(result["cleared"], true);
      EXPECT_EQ(result["base_url"], nullptr);
      EXPECT_EQ(result["provider"], "openai");
    }
    EXPECT_EQ(stored("chat_route"), c.leaves_official ? "byok" : "official") << c.args;
    EXPECT_EQ(stored("openai_base_url").has_value(), !c.leaves_official) << c.args;
    EXPECT_EQ(stored("morvek_official_base_url").has_value(), !c.leaves_official) << c.args;
  }
}

TEST_F(RouteCommands, ABaseTheStoreRefusesAnswersItsErrorAndWritesNothing) {
  // The slash makes an entry name that the store refuses, and the store's own message reaches the
  // caller. The empty store shows that no route or base was changed before the refusal.
  EXPECT_EQ(
      error("provider_set_base_url", {{"provider", "a/b"}, {"base_url", "https://x.example"}}),
      "invalid credential reference: provider.a/b.base_url");
  EXPECT_EQ(stored_count(), 0u);
}

TEST_F(RouteCommands, PreferOfficialHostServices) {
  // Only a boolean false under an accepted key turns the preference off. The text "false", an
  // array and missing arguments all give "1". The first key present decides even when it is null:
  // {"prefer": null, "enabled": false} gives "1", because "enabled" is not reached.
  const struct {
    Json args;
    std::string stored;
  } cases[] = {
      {nullptr, "1"},
      {{{"prefer", "false"}}, "1"},
      {{{"prefer", nullptr}, {"enabled", false}}, "1"},
      {{{"value", false}}, "0"},
      {{{"enabled", true}}, "1"},
      {Json::array({false}), "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok("membership_set_prefer_official_host", c.args),
              Json({{"prefer_official_host_services", c.stored == "1"}}))
        << c.args;
    EXPECT_EQ(stored("host_services_prefer_official"), c.stored) << c.args;
  }
}

}  // namespace
}  // namespace zelk::membership_commands
