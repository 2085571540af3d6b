// The length limit of ids, handles, names and titles, checked by the router before any
// owner of a command runs.
#include "protocol/arg_limits.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "protocol/router.h"

namespace zelk::protocol {
namespace {

// Parentheses choose the constructor that repeats the character. The expected refusals below spell
// out 4096, so they must change along with the limit.
const std::string kAtLimit(kIdentifyingArgByteLimit, 'a');
const std::string kOverLimit(kIdentifyingArgByteLimit + 1, 'a');

TEST(ArgLimits, RefusesAnOversizedIdentifyingArgumentByItsKey) {
  struct Case {
    // A braced list of key and value pairs becomes an object, which is why the array row needs
    // json::array.
    nlohmann::json args;
    // No value means that the arguments must pass.
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {{{"conversation_id", kOverLimit}}, "conversation_id exceeds 4096 byte limit"},
      {{{"conversationId", kOverLimit}}, "conversationId exceeds 4096 byte limit"},
      {{{"workspace", kOverLimit}}, "workspace exceeds 4096 byte limit"},
      {{{"name", kOverLimit}}, "name exceeds 4096 byte limit"},
      {{{"title", kOverLimit}}, "title exceeds 4096 byte limit"},
      {{{"branch_name", kOverLimit}}, "branch_name exceeds 4096 byte limit"},
      {{{"surface_ids", {"s", kOverLimit}}}, "surface_ids exceeds 4096 byte limit"},
      // At the limit, free texts and lookalike keys pass.
      {{{"conversation_id", kAtLimit}, {"name", kAtLimit}}, std::nullopt},
      {{{"content", kOverLimit}, {"path", kOverLimit}, {"pid", kOverLimit}}, std::nullopt},
      {{{"valid", kOverLimit}, {"Id", kOverLimit}}, std::nullopt},
      {{{"name", 7}, {"options", {{"name", kOverLimit}}}}, std::nullopt},
      {nlohmann::json::array({kOverLimit}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto refused = check_identifying_args(c.args);
    if (!c.refusal) {
      // The dump is shortened because a failing row can hold more than 4096 bytes.
      EXPECT_FALSE(refused) << c.args.dump().substr(0, 80);
      continue;
    }
    ASSERT_TRUE(refused) << *c.refusal;
    EXPECT_EQ(refused->text, *c.refusal);
    EXPECT_TRUE(refused->is(ErrorKind::InvalidArgument));
  }
}

TEST(ArgLimits, TheRouterRefusesBeforeAnyOwnerRuns) {
  Router router;
  // Counts runs of the handler, which tells a refusal by the router from a failure inside the
  // command.
  int ran = 0;
  router.core.add("workspace_rename", [&](const nlohmann::json&) -> Answer {
    ++ran;
    return true;
  });
  const Answer refused =
      router.route("workspace_rename", {{"workspace", "workspace:x"}, {"name", kOverLimit}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "name exceeds 4096 byte limit");
  EXPECT_EQ(ran, 0);
  // The same command passes with a name of exactly the limit, so the refusal above came from the
  // length and not from the route.
  EXPECT_TRUE(router.route("workspace_rename", {{"name", kAtLimit}}));
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace zelk::protocol
