// The provider and model pickers' lists.
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "membership/catalogue.h"

namespace zelk::agent::testing {
namespace {

using Ids = std::vector<std::string>;

// Both the ids and their order count, since the tests compare whole vectors element by element.
const Ids kOpenAi = {"gpt-4o", "gpt-4o-mini", "o3-mini", "gpt-4.1", "gpt-4.1-mini"};

// The first list comes in by value and the longer copy goes back, so one official list can start
// several expected results.
Ids concat(Ids a, const Ids& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sends the list command and keeps just the id of each row, in answer order, so a case can state
// its whole result as a plain list.
class Catalogue : public AgentWithoutStore {
 protected:
  Ids ids(const json& args) {
    Ids out;
    for (const auto& row : ok("agent_chat_list_models", args)) out.push_back(row["id"]);
    return out;
  }
};

TEST_F(Catalogue, ProvidersAreTheSixKindsInOrder) {
  // The argument is an unknown key, and the answer is the full list all the same.
  EXPECT_EQ(ok("agent_chat_providers", {{"anything", 1}}),
            json({"openai", "anthropic", "deepseek", "groq", "custom_openai", "generic"}));
}

TEST_F(Catalogue, ModelListsByProviderBaseUrlAndTrack) {
  // Asked from the membership code instead of written out, so a change to that list does not break
  // the cases below.
  const Ids official = membership::official_product_model_ids();
  const Ids official_then_openai = concat(official, kOpenAi);
  struct Case {
    json args;
    Ids expected;
  };
  // A base URL leaves the official ids out for openai, unless track or mode is exactly "official";
  // "Official" does not count. Provider names match in either case, and an unknown one gets the
  // generic list.
  const Case cases[] = {
      {nullptr, official_then_openai},
      {{{"provider", "openai"}, {"base_url", "http://127.0.0.1:9/v1"}}, kOpenAi},
      {{{"provider", "openai"}, {"baseUrl", "http://127.0.0.1:9/v1"}, {"track", "official"}},
       official_then_openai},
      {{{"provider", "openai"}, {"base_url", "http://127.0.0.1:9/v1"}, {"mode", "official"}},
       official_then_openai},
      {{{"provider", "openai"}, {"base_url", "http://127.0.0.1:9/v1"}, {"track", "Official"}},
       kOpenAi},
      {{{"provider", "custom_openai"}, {"base_url", "http://127.0.0.1:9/v1"}}, kOpenAi},
      {{{"provider", "custom_openai"}}, official_then_openai},
      {{{"provider", "Anthropic"}, {"track", "official"}},
       {"claude-3-5-sonnet-20241022", "claude-3-5-haiku-20241022", "claude-sonnet-4-20250514"}},
      {{{"provider", "deepseek"}}, {"deepseek-chat", "deepseek-reasoner"}},
      {{{"provider", "GROQ"}},
       {"llama-3.3-70b-versatile", "llama-3.1-8b-instant", "mixtral-8x7b-32768"}},
      {{{"provider", "generic"}}, concat(official, {"default"})},
      {{{"provider", "my-local-llm"}}, concat(official, {"default"})},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.args), c.expected) << c.args;
}

TEST_F(Catalogue, RowsCarryTheProviderTextAsGivenAndTheTrackOfEachId) {
  const json rows = ok("agent_chat_list_models", {{"provider", "Anthropic"}});
  EXPECT_EQ(rows[0], (json{{"id", "claude-3-5-sonnet-20241022"},
                           {"label", "claude-3-5-sonnet-20241022"},
                           {"provider", "Anthropic"},
                           {"track", "third_party"}}));
  // Without arguments the provider is "openai", and both tracks appear in one list.
  for (const auto& row : ok("agent_chat_list_models")) {
    const std::string id = row["id"];
    EXPECT_EQ(row["provider"], "openai");
    // The expected track is worked out from the id alone: "auto" and ids beginning with "morvek"
    // are official, the others third party.
    const bool official = id == "auto" || id.starts_with("morvek");
    EXPECT_EQ(row["track"], official ? "official_cloud" : "third_party") << id;
  }
  EXPECT_EQ(ok("agent_chat_list_models", {{"provider", "generic"}}).back(),
            (json{{"id", "default"},
                  {"label", "default"},
                  {"provider", "generic"},
                  {"track", "third_party"}}));
}

}  // namespace
}  // namespace zelk::agent::testing
