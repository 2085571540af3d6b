// Which names the membership stop takes, and which it passes on.
#include "membership_fixture.h"

namespace zelk::membership_commands {
namespace {

class Dispatcher : public MembershipFixture {};

TEST_F(Dispatcher, ANameThatIsNotExactlyOursIsPassedOn) {
  for (std::string_view cmd : {"Membership_logout", "membership_logout ", " membership_logout",
                               "MEMBERSHIP_SCHEMES", "membership_", "agent_chat_send", ""}) {
    EXPECT_FALSE(dispatch(cmd, {{"id", "cloud_auto"}})) << cmd;
  }
  EXPECT_EQ(stored_count(), 0u);
}

TEST_F(Dispatcher, EveryNameHasItsHandler) {
  for (const auto& c : membership_commands()) EXPECT_NE(c.handler, nullptr) << c.name;
}

TEST_F(Dispatcher, EveryNameIsDistinct) {
  std::set<std::string_view> names;
  for (const auto& c : membership_commands()) EXPECT_TRUE(names.insert(c.name).second) << c.name;
}

}  // namespace
}  // namespace zelk::membership_commands
