// The argument reader keeps the first failure and reads aliases in order.
#include "protocol/arg_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::protocol {
namespace {

// A failed text read returns an empty string and the reader goes on, so cols still reads as 80.
// The unusable pane fails as well, but the error of the workspace stays.
TEST(ArgReader, KeepsTheFirstMissingArgument) {
  const nlohmann::json args = {{"pane", 7}, {"cols", 80}};
  ArgReader in(args);
  EXPECT_EQ(in.text({"workspace", "handle"}, "workspace required"), "");
  EXPECT_EQ(in.text({"pane"}, "pane required"), "");  // wrong type counts as absent
  EXPECT_EQ(in.u64({"cols"}, "cols required"), 80u);
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error(), Error::invalid_argument("workspace required"));
}

TEST(ArgReader, ReadsAliasesInOrderAndOptionalValues) {
  const nlohmann::json args = {
      {"handle", "workspace:1"}, {"refresh", true}, {"offset", -3}, {"limit", 1.5}};
  ArgReader in(args);
  EXPECT_EQ(in.text({"workspace", "handle"}, "workspace required"), "workspace:1");
  EXPECT_TRUE(in.flag({"refresh"}, false));
  EXPECT_EQ(in.optional_i64({"offset"}), -3);
  // -3 is a valid signed number but no unsigned one, so it reads as absent. Optional reads leave
  // the reader ok.
  EXPECT_EQ(in.optional_u64({"offset"}), std::nullopt);
  EXPECT_EQ(in.optional_f64({"limit"}), 1.5);
  EXPECT_EQ(in.optional_text({"name"}), std::nullopt);
  EXPECT_TRUE(in.ok());
  // A failure set by the caller follows the same rule: the conflict stays and the later one is
  // ignored.
  in.fail(Error::conflict("own check"));
  in.fail(Error("later"));
  EXPECT_EQ(in.error(), Error::conflict("own check"));
}

TEST(ArgReader, ANonObjectArgumentReadsAsNoKeys) {
  const nlohmann::json args = nlohmann::json::array({1, 2});
  ArgReader in(args);
  EXPECT_EQ(in.optional_text({"x"}), std::nullopt);
  EXPECT_FALSE(in.flag({"x"}, false));
  // A null pointer stands for a missing value here.
  EXPECT_EQ(in.value({"x"}), nullptr);
}

}  // namespace
}  // namespace zelk::protocol
