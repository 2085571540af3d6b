// The membership status report, the quota, boost and education reports and the boost
// actions, against the loopback cloud.
#include "membership_fixture.h"

namespace zelk::membership_commands {
namespace {

using testing::ProviderScript;

// These tests read the membership reports and run the boost actions while the loopback cloud plays
// the service. Signed out, the reports answer from local state; signed in, they merge what the
// cloud returns with the stored route, scheme and preference. A test signs in by storing a token
// and separately chooses what the cloud serves, so a session with no usable profile can be tested
// too. The boost actions are checked both by the request they send and by how they read the
// answer.
class MemberReports : public MembershipFixture {
 protected:
  // Writes only the token entry. No sign-in command runs, so no request is counted and no official
  // route or base is stored.
  void sign_in() { store("morvek_membership_token", member_.token); }
  void serve_member() { serve_cloud_member(cloud(), member_); }
};

TEST_F(MemberReports, SignedOutTheReportsAnswerWithoutAskingTheCloud) {
  const Json status = ok("membership_status");
  EXPECT_EQ(status["signed_in"], false);
  for (const char* key : {"user", "quota", "plan_badge", "education", "education_summary"}) {
    EXPECT_TRUE(status[key].is_null()) << key;
  }
  EXPECT_EQ(status["note"],
            "Not signed in — use membership_login_api_key or membership_login_password (email or "
            "username)");
  EXPECT_EQ(status["host_policy_status"],
            "Sign in for Official review · search (else main provider only)");
  EXPECT_EQ(status["chat_route"], "byok");
  EXPECT_EQ(status["selected_scheme_id"], "cloud_auto");
  // Signed out, a refresh has nothing to fetch and gives the same report as a plain status.
  EXPECT_EQ(ok("membership_refresh"), status);

  EXPECT_EQ(ok("membership_quota"), Json({{"quota", nullptr}, {"signed_in", false}}));
  for (const char* cmd : {"membership_boost", "membership_boost_get"}) {
    const Json boost = ok(cmd);
    EXPECT_EQ(boost["ok"], false);
    EXPECT_EQ(boost["note"], "Sign in for Boost check-in / rush / invite");
    EXPECT_EQ(boost["buy_url"], services_.site().base_url() + "/pricing?focus=boost");
  }
  for (const char* cmd : {"membership_education", "membership_education_status"}) {
    const Json education = ok(cmd);
    EXPECT_EQ(education["ok"], true);
    EXPECT_EQ(education["signed_in"], false);
    EXPECT_EQ(education["is_education"], false);
  }
  // The reports above answer signed out, but an action has no result to give, so it ends in an
  // error instead.
  for (const char* cmd : {"membership_boost_checkin", "membership_boost_rush_grab"}) {
    EXPECT_EQ(error(cmd), "not signed in");
  }
  // Checked last, so the count covers every command run in this test.
  EXPECT_EQ(cloud().request_count(), 0u);
}

TEST_F(MemberReports, SignedInTheStatusCarriesTheMemberQuotaBadgeAndRoles) {
  serve_member();
  sign_in();
  store("chat_route", "official");
  const Json status = ok("membership_status");
  EXPECT_EQ(status["signed_in"], true);
  EXPECT_EQ(status["user"]["email"], member_.email);
  EXPECT_TRUE(status["quota"].is_object());
  EXPECT_EQ(status["plan_badge"]["plan_id"], "pro");
  EXPECT_EQ(status["plan_badge"]["raw_plan_id"], "pro");
  // The full education record is null for this "pro" member, while the summary is an object;
  // signed out, both are null.
  EXPECT_TRUE(status["education"].is_null());
  EXPECT_TRUE(status["education_summary"].is_object());
  EXPECT_EQ(status["route"], "official");
  EXPECT_EQ(status["host_policy_status"], "Host services: Official (review · search · scheme roles)");
  EXPECT_EQ(status["scheme_roles"].size(), 5u);
  EXPECT_EQ(status["links"]["pricing"], services_.site().base_url() + "/pricing");
  EXPECT_EQ(status["chat_base"], cloud_base() + "/v1");
  EXPECT_EQ(status["credential_id"], "morvek_membership_token");
}

TEST_F(MemberReports, TheHostServicesPreferenceAndItsPolicyText) {
  sign_in();
  // The preference is on unless the stored text says otherwise. "FALSE" and "0" turn it off, but "
  // false" does not, because the text is not trimmed, and an empty entry counts as on. When it is
  // off, the policy text is the same for both routes; when it is on, the route picks the text.
  const struct {
    std::optional<std::string> stored;
    std::string route;
    bool prefer;
    std::string policy;
  } cases[] = {
      {std::nullopt, "byok", true, "Main: third-party · Host services: Official when available"},
      {"FALSE", "byok", false, "Host services follow main provider (Official prefer off)"},
      {" false", "official", true, "Host services: Official (review · search · scheme roles)"},
      {"0", "official", false, "Host services follow main provider (Official prefer off)"},
      {"", "byok", true, "Main: third-party · Host services: Official when available"},
  };
  for (const auto& c : cases) {
    // Nothing is deleted between cases, so the case without a stored value has to come first; the
    // later ones overwrite the entry.
    if (c.stored) store("host_services_prefer_official", *c.stored);
    store("chat_route", c.route);
    const Json status = ok("membership_status");
    EXPECT_EQ(status["prefer_official_host_services"], c.prefer) << c.stored.value_or("(none)");
    EXPECT_EQ(status["host_policy_status"], c.policy) << c.stored.value_or("(none)");
  }
}

TEST_F(MemberReports, AStoredSchemeReplacesOnlyTheDefaultHeldInMemory) {
  // Memory still holds the default cloud_auto at this point, so the status takes the stored id and
  // also writes it into memory, as the second check shows.
  store("morvek_selected_scheme_id", "cloud_quality");
  EXPECT_EQ(ok("membership_status")["selected_scheme_id"], "cloud_quality");
  EXPECT_EQ(state_->membership.selected_scheme_text(), "cloud_quality");

  store("morvek_selected_scheme_id", "not_a_preset");
  // The previous status left cloud_quality in memory. Without this reset to the default, the
  // stored id would not be considered.
  state_->membership.set_selected_scheme_text("cloud_auto");
  const Json status = ok("membership_status");
  // An id that is no preset is still reported as it stands, not replaced by cloud_auto.
  EXPECT_EQ(status["selected_scheme_id"], "not_a_preset");
  EXPECT_EQ(status["scheme_roles"], ok("membership_status")["scheme_roles"]);

  // A choice in memory other than the default wins over the stored id, which is still
  // "not_a_preset" here.
  state_->membership.set_selected_scheme_text("cloud_quality");
  EXPECT_EQ(ok("membership_status")["selected_scheme_id"], "cloud_quality");
}

TEST_F(MemberReports, FailingReadsFailTheQuotaButOnlyThinTheEducationReport) {
  sign_in();
  // Every path answers a body that is no JSON.
  cloud().push(ProviderScript::reply(200, "not json"));
  // The quota has nothing to show without its read, so the unreadable body becomes an error.
  EXPECT_FALSE(error("membership_quota").empty());

  // The same unreadable body leaves this report successful: signed_in stays true, the fields from
  // the cloud are null, and the summary and classroom level take their plain values.
  const Json education = ok("membership_education");
  EXPECT_EQ(education["signed_in"], true);
  EXPECT_TRUE(education["user"].is_null());
  EXPECT_TRUE(education["invite_code"].is_null());
  EXPECT_EQ(education["summary"]["is_education"], false);
  EXPECT_EQ(education["classroom_ops_level"], "none");
}

TEST_F(MemberReports, ATeacherGetsShallowClassroomOperations) {
  // The plan is changed before the member is served, so the cloud answers for a teacher from the
  // first request.
  member_.plan_id = "teacher";
  serve_member();
  sign_in();
  const Json education = ok("membership_education");
  EXPECT_EQ(education["classroom_ops"], true);
  EXPECT_EQ(education["classroom_ops_level"], "shallow");
  EXPECT_EQ(education["links"]["classroom"], services_.site().base_url() + "/education");
  // The education report carries the boost data along, with the two packs the served member has.
  EXPECT_EQ(education["boost"]["packs"], 2);
}

TEST_F(MemberReports, BoostActionsPostTheirActionAndAnswerThePacks) {
  serve_member();
  sign_in();
  // Each row gives the command, its arguments, the exact body the cloud must receive and the packs
  // it answers. Both rush commands send "rush_grab", and the invite is trimmed and sent under
  // "code". The pack counts differ by action, so the result also shows which action the cloud
  // took.
  const struct {
    const char* cmd;
    Json args;
    Json sent;
    int packs;
  } cases[] = {
      {"membership_boost_checkin", nullptr, {{"action", "checkin"}}, 3},
      {"membership_boost_rush", nullptr, {{"action", "rush_grab"}}, 4},
      {"membership_boost_rush_grab", nullptr, {{"action", "rush_grab"}}, 4},
      {"membership_boost_redeem_invite",
       {{"invite", "  FRIEND-7 \n"}},
       {{"action", "redeem_invite"}, {"code", "FRIEND-7"}},
       5},
  };
  for (const auto& c : cases) {
    // The count is taken per case because the same cloud collects the requests of the whole loop.
    const std::size_t before = cloud().request_count();
    const Json result = ok(c.cmd, c.args);
    EXPECT_EQ(result["packs"], c.packs) << c.cmd;
    // A pack is worth six credits, so 3 packs give 18 and 5 give 30.
    EXPECT_EQ(result["request_credits"], c.packs * 6) << c.cmd;
    EXPECT_EQ(result["invite_code"], "ADA-1") << c.cmd;
    EXPECT_EQ(result["action"], c.sent["action"]) << c.cmd;
    // One action makes exactly one request, with no separate read afterwards. ASSERT stops the
    // test here, because back() below needs at least one recorded request.
    ASSERT_EQ(cloud().request_count(), before + 1) << c.cmd;
    const auto sent = cloud().requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(Json::parse(sent.body), c.sent) << c.cmd;
  }
  // The report shows the member's 2 packs again, not the 5 of the last action, and 2 × 6 gives the
  // 12 turns.
  EXPECT_EQ(ok("membership_boost")["summary"], "Boost 2 packs · 12 turns");
}

TEST_F(MemberReports, RefusedBoostActions) {
  serve_member();
  sign_in();
  // Without a code the command refuses by itself; the refusal below is for a code that was given
  // but not found.
  EXPECT_EQ(error("membership_boost_redeem_invite"), "code required");
  EXPECT_EQ(error("membership_boost_redeem_invite", {{"code", testing::kRefusedInviteCode}}),
            "invite code not found");

  // How the error text is chosen: a present "error" key hides "message" even when it is null,
  // leaving the general text; without that key, "message" is used. A 401 gives a fixed text
  // whatever its body says, and other failures give the status line and the body cut to 240
  // characters, here from 1000.
  const struct {
    int status;
    std::string body;
    std::string error;
  } answers[] = {
      {200, R"({"ok":false,"error":null,"message":"hidden"})", "boost action failed"},
      {200, R"({"ok":false,"message":"rush is over"})", "rush is over"},
      {401, R"({"error":"expired"})", "Unauthorized — re-login Membership"},
      {500, std::string(1000, 'x'), "500 Internal Server Error: " + std::string(240, 'x')},
  };
  for (const auto& a : answers) {
    // The handler copies its case, because it stays installed after this round of the loop ends.
    cloud().route("/api/membership/boost", [a](const testing::RecordedRequest&) {
      return ProviderScript::reply(a.status, a.body);
    });
    EXPECT_EQ(error("membership_boost_checkin"), a.error) << a.body.substr(0, 40);
  }
  // Only a boolean false marks a refusal. The string "false" passes as success, and the 7 packs
  // are read.
  cloud().route("/api/membership/boost", [](const testing::RecordedRequest&) {
    return ProviderScript::reply(200, R"({"ok":"false","packs":7})");
  });
  EXPECT_EQ(ok("membership_boost_checkin")["packs"], 7);
}

}  // namespace
}  // namespace zelk::membership_commands
