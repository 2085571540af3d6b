#include "membership/state.h"

#include <gtest/gtest.h>

#include "membership/endpoints.h"
#include "membership/endpoints_guard.h"

namespace zelk::membership {
namespace {

TEST(MembershipStateTest, StartsOnTheCloudInUseAndAutoScheme) {
  Endpoints e = builtin_endpoints();
  e.cloud_api = "http://127.0.0.1:9";
  EndpointsGuard guard(e);
  MembershipState state;
  EXPECT_EQ(state.official_api_base(), "http://127.0.0.1:9");
  EXPECT_EQ(state.selected_scheme_text(), "cloud_auto");
  state.set_selected_scheme_text("  ");
  EXPECT_EQ(state.selected_scheme_text(), "  ");
}

}  // namespace
}  // namespace zelk::membership
