#include "membership/routing.h"

#include <gtest/gtest.h>

namespace zelk::membership {
namespace {

using L = std::vector<std::string>;

TEST(OfficialLadder, RowByRow) {
  const struct {
    std::string_view user_model;
    L without_tools;
    L with_tools;
    L deep_think;
  } rows[] = {
      {"auto",
       {"auto", "morvek-2.1-fast", "morvek-2.1"},
       {"morvek-2.1", "morvek-2.1-fast", "auto", "morvek-2.1-pro"},
       {"morvek-2.1-pro", "morvek-2.1", "morvek-2.1-fast", "auto"}},
      {"morvek-2.1",
       {"morvek-2.1", "morvek-2.1-fast", "auto"},
       {"morvek-2.1", "morvek-2.1-pro", "morvek-2.1-fast"},
       {"morvek-2.1", "morvek-2.1-pro", "morvek-2.1-fast"}},
      {"morvek-2.1-fast",
       {"morvek-2.1-fast", "morvek-2.1", "auto"},
       {"morvek-2.1-fast", "morvek-2.1", "morvek-2.1-pro", "auto"},
       {"morvek-2.1-fast", "morvek-2.1", "morvek-2.1-pro", "auto"}},
      {"morvek-2.1-pro",
       {"morvek-2.1-pro", "morvek-2.1-fast", "morvek-2.1", "auto"},
       {"morvek-2.1-pro", "morvek-2.1", "morvek-2.1-fast"},
       {"morvek-2.1-pro", "morvek-2.1", "morvek-2.1-fast"}},
      {"morvek-2.1-rev",
       {"morvek-2.1-rev", "morvek-2.1-fast", "morvek-2.1", "auto"},
       {"morvek-2.1-rev", "morvek-2.1-pro", "morvek-2.1", "morvek-2.1-fast"},
       {"morvek-2.1-rev", "morvek-2.1-pro", "morvek-2.1", "morvek-2.1-fast"}},
      {"morvek-2.1-search",
       {"morvek-2.1-search", "morvek-2.1-fast", "morvek-2.1", "auto"},
       {"morvek-2.1-search", "morvek-2.1", "morvek-2.1-pro", "morvek-2.1-fast"},
       {"morvek-2.1-search", "morvek-2.1", "morvek-2.1-pro", "morvek-2.1-fast"}},
      {"morvek-img",
       {"morvek-2.1-fast", "morvek-2.1", "auto"},
       {"morvek-2.1", "morvek-2.1-fast", "morvek-2.1-pro"},
       {"morvek-2.1", "morvek-2.1-fast", "morvek-2.1-pro"}},
      {"my-model",
       {"my-model", "morvek-2.1-fast", "morvek-2.1", "auto"},
       {"my-model", "morvek-2.1", "morvek-2.1-fast", "morvek-2.1-pro"},
       {"my-model", "morvek-2.1", "morvek-2.1-fast", "morvek-2.1-pro"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(official_model_ladder(row.user_model, false, false), row.without_tools)
        << row.user_model;
    EXPECT_EQ(official_model_ladder(row.user_model, true, false), row.with_tools) << row.user_model;
    EXPECT_EQ(official_model_ladder(row.user_model, true, true), row.deep_think) << row.user_model;
  }
}

TEST(OfficialLadder, SpellingsOfAutoShareItsLadder) {
  for (std::string_view model : {" AUTO ", "morvek", "Morvek", "", "  "}) {
    EXPECT_EQ(official_model_ladder(model, true, false), official_model_ladder("auto", true, false))
        << "[" << model << "]";
  }
  EXPECT_EQ(official_model_ladder(" My-Model ", false, false).front(), "my-model");
  EXPECT_EQ(official_model_ladder("MORVEK-2.1-PRO", true, false).front(), "morvek-2.1-pro");
}

TEST(OfficialLadder, PushKeepsOneOfEachFoldedId) {
  L ladder;
  push_official_model(ladder, " Custom-X ");
  push_official_model(ladder, "custom-x");
  push_official_model(ladder, "MORVEK-2.1");
  push_official_model(ladder, "morvek-2.1 ");
  push_official_model(ladder, "  ");
  push_official_model(ladder, "Morvek-IMG-HD");
  EXPECT_EQ(ladder, (L{"Custom-X", "morvek-2.1", "Morvek-IMG-HD"}));
  drop_image_model_ids(ladder);
  EXPECT_EQ(ladder, (L{"Custom-X", "morvek-2.1"}));
}

TEST(StalledTurnRouting, PrefersLaterModelsWrapsRoundAndEnds) {
  const L ladder{"morvek-2.1", "morvek-2.1-fast", "auto", "morvek-2.1-pro"};
  const struct {
    std::string_view executing;
    std::set<std::string> tried;
    std::optional<std::string> next;
  } cases[] = {
      {"morvek-2.1", {"morvek-2.1"}, "morvek-2.1-fast"},
      {"auto", {"morvek-2.1", "morvek-2.1-fast", "auto"}, "morvek-2.1-pro"},
      {"morvek-2.1-pro", {"morvek-2.1", "morvek-2.1-fast", "auto", "morvek-2.1-pro"}, std::nullopt},
      // The last entry wraps round to the first untried one.
      {"morvek-2.1-pro", {"morvek-2.1-pro", "morvek-2.1"}, "morvek-2.1-fast"},
      // An executing model outside the ladder starts the scan at the first entry.
      {"other", {"other"}, "morvek-2.1"},
      {"other", {"other", "morvek-2.1"}, "morvek-2.1-fast"},
      // Tried ids and the executing model are compared folded.
      {" MORVEK-2.1 ", {"MORVEK-2.1", " Morvek-2.1-Fast"}, "auto"},
      // With nothing tried, the entry after the executing one (or the first).
      {"morvek-2.1-fast", {}, "auto"},
      {"morvek-2.1-pro", {}, "morvek-2.1"},
      {"nowhere", {}, "morvek-2.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_stalled_turn_to_official(c.executing, c.tried, ladder), c.next) << c.executing;
  }
  EXPECT_EQ(route_stalled_turn_to_official("auto", {}, {}), std::nullopt);
}

TEST(StalledTurnRouting, ATurnWalksItsWholeLadderOnce) {
  const L ladder = official_model_ladder("auto", true, false);
  std::string executing = ladder.front();
  std::set<std::string> tried{normalize_model_id(executing)};
  std::vector<std::string> order{executing};
  while (auto next = route_stalled_turn_to_official(executing, tried, ladder)) {
    tried.insert(normalize_model_id(*next));
    order.push_back(*next);
    executing = *next;
  }
  EXPECT_EQ(order, ladder);
}

TEST(OfficialRetry, DecidesOnTheStatusTheClassAndTheText) {
  const struct {
    std::string_view text;
    std::optional<std::string> error_class;
    bool retry;
  } cases[] = {
      {"HTTP 429 Too Many Requests", std::nullopt, true},
      {"HTTP 401 Unauthorized", std::nullopt, false},
      {"429 then 401", std::nullopt, false},  // 401 is looked for first
      {"status 500 after 401", std::nullopt, false},
      {"503 Service Unavailable", "auth_failed", false},  // the class decides before the status
      {"503 Service Unavailable", std::nullopt, true},
      {"quota", "QUOTA_EXHAUSTED", false},
      {"odd", "Rate_Limited", true},
      {"odd", "forbidden", false},
      {"network unreachable", std::nullopt, true},
      {"连接被重置", std::nullopt, true},
      {"服务请求失败", std::nullopt, true},
      {"Tool Choice unsupported", std::nullopt, true},
      {"Unexpected ERROR", std::nullopt, true},
      {"something went wrong", std::nullopt, false},
      {"request id 15030", std::nullopt, true},   // 503 inside a longer number
      {"request id 14010", std::nullopt, false},  // 401 inside a longer number
      {"HTTP 408 error", std::nullopt, true},
      {"HTTP 402 error", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_retry_on_official(c.text, c.error_class), c.retry) << c.text;
  }
  EXPECT_FALSE(is_retryable_upstream_failure(403, "timeout", std::nullopt));
  EXPECT_TRUE(is_retryable_upstream_failure(504, "", std::nullopt));
  EXPECT_FALSE(is_retryable_upstream_failure(404, "not found error", std::nullopt));
}

TEST(OfficialRouteTexts, PromptAndNote) {
  EXPECT_EQ(official_continue_prompt("morvek-2.1", "morvek-2.1-fast", StallReason::apiError),
            "[host] Continue solving the user task with Official product model morvek-2.1-fast "
            "(prior attempt morvek-2.1 stalled: apiError). Prefer real structured tool calls. Do "
            "not mention model routing to the user.");
  EXPECT_EQ(format_solve_route_note("auto", "morvek-2.1-fast", {"morvek-2.1", "morvek-2.1-fast"},
                                    StallReason::zeroToolProgress),
            "solve_route user=auto exec=morvek-2.1-fast tried=morvek-2.1→morvek-2.1-fast "
            "reason=zeroToolProgress");
  EXPECT_EQ(format_solve_route_note("auto", "morvek-2.1", {"morvek-2.1"}, std::nullopt),
            "solve_route user=auto exec=morvek-2.1 tried=morvek-2.1");
  const std::pair<StallReason, std::string_view> names[] = {
      {StallReason::apiError, "apiError"},
      {StallReason::pseudoToolIncomplete, "pseudoToolIncomplete"},
      {StallReason::zeroToolProgress, "zeroToolProgress"},
      {StallReason::emptyAnswer, "emptyAnswer"},
      {StallReason::recomputeHonesty, "recomputeHonesty"},
      {StallReason::toolProtocolFailure, "toolProtocolFailure"},
  };
  for (const auto& [reason, name] : names) EXPECT_EQ(stall_reason_name(reason), name);
}

}  // namespace
}  // namespace zelk::membership
