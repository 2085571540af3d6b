// Listing and choosing the official scheme, and the product model list.
#include "agent_state/membership_access.h"
#include "membership/catalogue.h"
#include "membership_fixture.h"

namespace zelk::membership_commands {
namespace {

// These tests cover listing the schemes, choosing one and listing the product models. The list
// comes from the service when it answers and from the built-in schemes when it does not, and it
// needs no session. A choice is written to memory and to the credential store without asking the
// cloud, and later reads must find the same id in both.
class SchemeCommands : public MembershipFixture {};

// Keeps the order of the list, so the comparisons below check order as well as content.
std::vector<std::string> ids_of(const Json& schemes) {
  std::vector<std::string> ids;
  for (const auto& s : schemes) ids.push_back(s["id"]);
  return ids;
}

TEST_F(SchemeCommands, SignedOutTheListStillAnswersWithoutABearer) {
  serve_cloud_member(cloud(), member_);
  const Json listed = ok("membership_schemes");
  // The service's list replaces the built-in schemes rather than adding to them; those are still
  // given separately under "fallback".
  EXPECT_EQ(ids_of(listed["schemes"]), std::vector<std::string>{testing::kCloudOnlySchemeId});
  EXPECT_EQ(ids_of(listed["fallback"]),
            (std::vector<std::string>{"cloud_auto", "cloud_economy", "cloud_quality"}));
  EXPECT_EQ(listed["selected_scheme_id"], "cloud_auto");
  EXPECT_FALSE(cloud().requests()[0].headers.contains("authorization"));

  store("morvek_membership_token", member_.token);
  // The list reports the text held in memory with its spaces, whereas
  // agent_state::selected_scheme_id trims it.
  state_->membership.set_selected_scheme_text(" held as is ");
  EXPECT_EQ(ok("membership_schemes")["selected_scheme_id"], " held as is ");
  // Index 1 is the second listing's request: each listing makes one, and only the one made with a
  // stored token carries the bearer.
  EXPECT_EQ(cloud().requests()[1].headers.at("authorization"), "Bearer " + member_.token);
}

TEST_F(SchemeCommands, TheCloudBeingDownGivesTheBuiltInSchemes) {
  // A 503 does not become an error of the command; the built-in schemes take the place of the
  // service's list.
  cloud().push(testing::ProviderScript::reply(503, "busy"));
  EXPECT_EQ(ids_of(ok("membership_schemes")["schemes"]),
            (std::vector<std::string>{"cloud_auto", "cloud_economy", "cloud_quality"}));
}

TEST_F(SchemeCommands, ChoosingASchemeKeepsItInMemoryAndInTheStore) {
  // The id may come under several keys. It is trimmed, and a value that is not text, such as 42,
  // is passed over for the next key.
  const struct {
    Json args;
    std::string id;
    std::string primary;
  } cases[] = {
      {{{"schemeId", "  cloud_economy "}}, "cloud_economy", "morvek-2.1-fast"},
      {{{"id", 42}, {"scheme_id", "cloud_quality"}}, "cloud_quality", "morvek-2.1"},
      // An id only the service lists is kept; its models are cloud_auto's.
      {{{"id", testing::kCloudOnlySchemeId}}, testing::kCloudOnlySchemeId, "auto"},
  };
  for (const auto& c : cases) {
    const Json result = ok("membership_set_scheme", c.args);
    EXPECT_EQ(result["selected_scheme_id"], c.id);
    EXPECT_EQ(result["primary_model"], c.primary);
    EXPECT_EQ(result["roles"]["primary"], c.primary);
    EXPECT_EQ(result["roles"].size(), 5u);
    // Memory, the store and the resolver are read separately, because an id kept in only one place
    // would be lost on restart or not take effect at once.
    EXPECT_EQ(state_->membership.selected_scheme_text(), c.id);
    EXPECT_EQ(stored("morvek_selected_scheme_id"), c.id);
    EXPECT_EQ(agent_state::selected_scheme_id(*state_), c.id);
  }
  // No request was made, so an id is accepted without being checked against the service's list.
  EXPECT_EQ(cloud().request_count(), 0u);
}

TEST_F(SchemeCommands, AnIdThatIsMissingOrBlankIsRefused) {
  // With no second key to fall back on, 42 is refused here, as are a blank text and an array that
  // holds a valid id.
  for (const Json& args : {Json(nullptr), Json::array({"cloud_auto"}), Json({{"id", 42}}),
                           Json({{"schemeId", "   "}})}) {
    EXPECT_EQ(error("membership_set_scheme", args), "id required") << args;
  }
  EXPECT_EQ(stored_count(), 0u);
  // The refusal leaves the default in memory as well as the store empty.
  EXPECT_EQ(state_->membership.selected_scheme_text(), "cloud_auto");
}

TEST_F(SchemeCommands, ProductModelsAreABareArray) {
  // The answer is the catalogue's list itself with no object around it, so callers index it
  // directly.
  EXPECT_EQ(ok("membership_product_models"), Json(membership::official_product_model_ids()));
}

}  // namespace
}  // namespace zelk::membership_commands
