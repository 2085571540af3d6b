#include "membership/model_choices.h"

#include <gtest/gtest.h>

#include "membership/catalogue.h"

namespace zelk::membership {
namespace {

TEST(ModelChoices, GenericKindsGetTheOfficialIdsThenDefault) {
  auto expected = official_product_model_ids();
  ASSERT_FALSE(expected.empty());
  expected.emplace_back("default");
  EXPECT_EQ(fallback_model_ids("custom_openai"), expected);
  EXPECT_EQ(fallback_model_ids("generic"), expected);
  EXPECT_TRUE(fallback_model_ids("openai").empty());
  EXPECT_TRUE(fallback_model_ids("Generic").empty());
}

}  // namespace
}  // namespace zelk::membership
