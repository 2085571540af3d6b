#include "membership/schemes.h"

#include <gtest/gtest.h>

#include "json/text_parser.h"

namespace zelk::membership {
namespace {

using Json = nlohmann::json;

TEST(OfficialSchemes, BuiltInPresetsAreWrittenByteForByte) {
  Json written = Json::array();
  for (const auto& scheme : official_routing_presets()) {
    written.push_back(write_official_scheme(scheme));
  }
  EXPECT_EQ(
      json::dump_compact(written),
      R"j([{"hint":{"en":"Balanced main · fast scout/agent · strong plan/review",)j"
      R"j("zh":"主循环均衡 · 侦察/子代理走快 · 方案/审查走强"},"id":"cloud_auto",)j"
      R"j("label":{"en":"Auto (recommended)","zh":"Auto 推荐"},)j"
      R"j("roles":{"plan":"morvek-2.1-pro","primary":"auto","review":"morvek-2.1-rev",)j"
      R"j("scout":"morvek-2.1-fast","subagent":"morvek-2.1-fast"},"track":"official_cloud"},)j"
      R"j({"hint":{"en":"Prefer fast pool · daily coding / triage","zh":"尽量走快池 · 适合日常改码与排障"},)j"
      R"j("id":"cloud_economy","label":{"en":"Economy","zh":"省钱"},)j"
      R"j("roles":{"plan":"morvek-2.1","primary":"morvek-2.1-fast","review":"morvek-2.1-fast",)j"
      R"j("scout":"morvek-2.1-fast","subagent":"morvek-2.1-fast"},"track":"official_cloud"},)j"
      R"j({"hint":{"en":"Stronger primary · plan/review pro/rev","zh":"主循环与子代理更强 · 规划/审查走 pro/rev"},)j"
      R"j("id":"cloud_quality","label":{"en":"Quality","zh":"质量优先"},)j"
      R"j("roles":{"plan":"morvek-2.1-pro","primary":"morvek-2.1","review":"morvek-2.1-rev",)j"
      R"j("scout":"morvek-2.1-fast","subagent":"morvek-2.1"},"track":"official_cloud"}])j");
}

TEST(OfficialSchemes, LookupByIdFallsBackToCloudAuto) {
  const auto presets = official_routing_presets();
  const struct {
    std::optional<std::string> id;
    std::string_view found;
  } cases[] = {
      {"cloud_quality", "cloud_quality"},
      {"  cloud_quality\n", "cloud_quality"},
      {"Cloud_quality", "cloud_auto"},
      {"cloud_service_only", "cloud_auto"},
      {"", "cloud_auto"},
      {std::nullopt, "cloud_auto"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(official_scheme_by_id(c.id, presets).id, c.found) << c.id.value_or("<none>");
  }
  // A list without cloud_auto falls back to the built-in one.
  std::vector<OfficialScheme> theirs{OfficialScheme{"other", {}, {}, {}, {}}};
  EXPECT_EQ(official_scheme_by_id("missing", theirs).id, "cloud_auto");
  EXPECT_EQ(official_scheme_by_id("other", theirs).id, "other");
}

TEST(OfficialSchemes, RoleModelTakesTrimmedTextOrTheDefault) {
  OfficialScheme scheme{
      "s", {}, {}, Json::parse(R"({"review":"   ","plan":3,"primary":" morvek-2.1 "})"), {}};
  EXPECT_EQ(scheme_role_model(scheme, SchemeRole::review), "morvek-2.1-rev");
  EXPECT_EQ(scheme_role_model(scheme, SchemeRole::plan), "morvek-2.1-pro");
  EXPECT_EQ(primary_role_model(scheme), "morvek-2.1");
  EXPECT_EQ(scheme_role_model(scheme, SchemeRole::scout), "morvek-2.1-fast");
  scheme.roles = Json::array({"x"});
  EXPECT_EQ(primary_role_model(scheme), "auto");
  EXPECT_EQ(scheme_role_model(scheme, SchemeRole::subagent), "morvek-2.1-fast");

  EXPECT_EQ(builtin_scheme_role_model(SchemeRole::plan, "cloud_economy"), "morvek-2.1");
  EXPECT_EQ(builtin_scheme_role_model(SchemeRole::primary, std::nullopt), "auto");
}

TEST(OfficialSchemes, AgentKindsMapToRoles) {
  const struct {
    std::string_view kind;
    SchemeRole role;
  } cases[] = {
      {"Explore", SchemeRole::scout},       {"code-explorer", SchemeRole::scout},
      {"scout", SchemeRole::scout},         {"planner", SchemeRole::plan},
      {"plan-reviewer", SchemeRole::plan},  {"verifier", SchemeRole::review},
      {"REVIEW", SchemeRole::review},       {"verify", SchemeRole::review},
      {"verification", SchemeRole::review}, {"coder", SchemeRole::subagent},
      {"", SchemeRole::subagent},
  };
  for (const auto& c : cases) EXPECT_EQ(scheme_role_for_agent_kind(c.kind), c.role) << c.kind;
  EXPECT_EQ(resolve_official_model_for_role("planner", "cloud_economy"), "morvek-2.1");
  EXPECT_EQ(resolve_official_model_for_role("coder", "cloud_quality"), "morvek-2.1");
  EXPECT_EQ(resolve_official_model_for_role("coder", std::nullopt), "morvek-2.1-fast");
}

TEST(OfficialSchemes, ReviewNeverRunsOnTheWorkingModel) {
  const struct {
    std::string_view executing;
    std::optional<std::string> scheme;
    std::string_view review;
  } cases[] = {
      {"morvek-2.1-rev", "cloud_auto", "morvek-2.1-pro"},
      {" MORVEK-2.1-REV ", std::nullopt, "morvek-2.1-pro"},
      {"morvek-2.1", "cloud_auto", "morvek-2.1-rev"},
      {"morvek-2.1-fast", "cloud_economy", "morvek-2.1-rev"},
      {"morvek-2.1", "cloud_economy", "morvek-2.1-fast"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(official_review_model(c.executing, c.scheme), c.review) << c.executing;
    EXPECT_EQ(official_model_for_task(OfficialTaskKind::review, c.executing, c.scheme), c.review);
    EXPECT_EQ(official_model_for_task(OfficialTaskKind::search, c.executing, c.scheme),
              "morvek-2.1-search");
  }
  EXPECT_EQ(official_model_for_task(OfficialTaskKind::plan, "x", "cloud_economy"), "morvek-2.1");
  EXPECT_EQ(official_model_for_task(OfficialTaskKind::subagent, "x", "cloud_quality"),
            "morvek-2.1");
  EXPECT_EQ(official_model_for_task(OfficialTaskKind::scout, "x", std::nullopt), "morvek-2.1-fast");
}

}  // namespace
}  // namespace zelk::membership
