// Membership through the built program against the loopback cloud and site: the browser
// sign-in played on loopback, the sealed token, a chat turn on the official route, password
// sign-in, schemes and the route switches.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>

#include "support/fake_cloud.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/loopback_services.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets a cloud and a site that agree on one member: the site's sign-in page hands out
// the same token the cloud is set up with. Tests start a host with options(), sign in through the
// browser flow or by password, then check the host's answers, its credential list and the requests
// the cloud recorded.
class MembershipE2E : public ::testing::Test {
 protected:
  MembershipE2E() {
    serve_cloud_member(services_.cloud(), member_);
    serve_sign_in_page(services_.site(), member_.token);
  }

  HostOptions options() {
    HostOptions o = host_options();
    // No provider key is added here, so the openai turn in the first test has to be carried by the
    // membership.
    o.env = services_.environment();
    return o;
  }

  // The front end's part: opens the sign-in address and catches the deep link's token.
  std::string browser_sign_in(const std::string& url) {
    const std::string site = services_.site().base_url();
    // rfind with position 0 succeeds only at the start of the string, so this is a prefix test.
    // The rest of the address, after the site's base, is the path to request.
    EXPECT_EQ(url.rfind(site, 0), 0u) << url;
    httplib::Client browser(site);
    auto page = browser.Get(url.substr(site.size()));
    EXPECT_TRUE(page);
    // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value, so
    // this return keeps a failed request from being dereferenced. The caller's ASSERT on the token
    // then ends the test.
    if (!page) return "";
    EXPECT_EQ(page->status, 302);
    const std::string location = page->get_header_value("Location");
    const std::string prefix = "zelk://auth/callback?token=";
    EXPECT_EQ(location.rfind(prefix, 0), 0u) << location;
    return location.substr(prefix.size());
  }

  static Json credential(HostProcess& host, std::string_view id) {
    for (const auto& ref : expect_ok(host, "credential_list")) {
      if (ref["id"] == id) return ref;
    }
    // A null value means no such entry: callers use is_null() for absence and is_object() for
    // presence.
    return Json();
  }

  LoopbackServices services_{Service::cloud_api, Service::site};
  CloudMember member_;
};

TEST_F(MembershipE2E, BrowserSignInSealsTheTokenAndRoutesOpenaiTurnsToTheOfficialCloud) {
  HostProcess host(options());
  const Json start = expect_ok(host, "membership_oauth_start_url");
  EXPECT_EQ(start["url"], services_.site().base_url() +
                              "/zh-CN/account?zelk_oauth=1&redirect=zelk%3A%2F%2Fauth%2Fcallback");
  const std::string token = browser_sign_in(start["url"]);
  ASSERT_EQ(token, member_.token);

  const Json signed_in = expect_ok(host, "membership_oauth_complete", {{"token", token}});
  EXPECT_EQ(signed_in["signed_in"], true);
  EXPECT_EQ(signed_in["user"]["email"], member_.email);
  EXPECT_EQ(signed_in["official_provider"]["route"], "official");
  EXPECT_EQ(signed_in["official_provider"]["base_url"], services_.cloud().base_url() + "/v1");

  // One sign-in fills two entries with the same token. The list shows just its first two and last
  // four characters: abcdefgh would appear as ab...efgh.
  for (const char* id : {"morvek_membership_token", "morvek_official_api_key"}) {
    const Json ref = credential(host, id);
    ASSERT_TRUE(ref.is_object()) << id;
    EXPECT_EQ(ref["kind"], "apikey");
    EXPECT_EQ(ref["masked"], token.substr(0, 2) + "..." + token.substr(token.size() - 4));
  }
  // The user's own openai entry must stay empty, since the official key has its own id.
  EXPECT_TRUE(credential(host, "openai").is_null());

  const Json turn =
      expect_ok(host, "agent_chat_send",
                {{"message", "hello"}, {"conversation_id", "m1"}, {"provider", "openai"}});
  EXPECT_EQ(turn["reply"], member_.chat_reply);
  // Without this flag the loop would pass even if no chat request had reached the cloud.
  bool reached = false;
  for (const auto& r : services_.cloud().requests()) {
    if (r.path != "/v1/chat/completions") continue;
    reached = true;
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + member_.token);
  }
  EXPECT_TRUE(reached);

  EXPECT_EQ(expect_ok(host, "membership_logout")["signed_in"], false);
  EXPECT_TRUE(credential(host, "morvek_membership_token").is_null());
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);

  // The host has exited, so its output and files are final. The plain token must appear in no
  // protocol line, no log line and no regular file under the parent of HOME, which also covers
  // folders beside HOME itself.
  for (const auto& line : host.protocol_lines()) {
    EXPECT_EQ(line.find(member_.token), std::string::npos) << line;
  }
  for (const auto& line : host.log_lines()) EXPECT_EQ(line.find(member_.token), std::string::npos);
  const fs::path folders = fs::path(std::getenv("HOME")).parent_path();
  for (const auto& entry : fs::recursive_directory_iterator(folders)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read_file_bytes(entry.path()).find(member_.token), std::string::npos) << entry.path();
  }
}

TEST_F(MembershipE2E, PasswordSignInSchemesAndRouteSwitches) {
  HostProcess host(options());
  EXPECT_EQ(expect_error(host, "membership_login_password",
                         {{"username", member_.username}, {"password", "wrong"}}),
            R"(401 Unauthorized: {"error":"invalid credentials"})");
  // The refused attempt leaves twelve requests on the cloud's record, so the next sign-in begins
  // at index 12, which is read below.
  EXPECT_EQ(services_.cloud().request_count(), 12u);
  const Json signed_in =
      expect_ok(host, "membership_login_password",
                {{"username", member_.username}, {"password", member_.password}});
  EXPECT_EQ(signed_in["login_identity"], member_.username);
  EXPECT_EQ(signed_in["user"]["id"], member_.id);
  const auto first = services_.cloud().requests()[12];
  EXPECT_EQ(first.path, "/api/membership/auth/login");
  // Comparing parsed JSON ignores key order but fails on an extra or missing field.
  EXPECT_EQ(Json::parse(first.body),
            Json({{"username", member_.username}, {"password", member_.password}}));

  const Json schemes = expect_ok(host, "membership_schemes");
  EXPECT_EQ(schemes["schemes"][0]["id"], kCloudOnlySchemeId);
  EXPECT_EQ(schemes["fallback"].size(), 3u);
  const Json chosen = expect_ok(host, "membership_set_scheme", {{"id", "cloud_quality"}});
  EXPECT_EQ(chosen["roles"]["review"], "morvek-2.1-rev");
  EXPECT_EQ(expect_ok(host, "membership_schemes")["selected_scheme_id"], "cloud_quality");
  // The choice is kept as an entry in the credential list, as is the host preference set below.
  EXPECT_FALSE(credential(host, "morvek_selected_scheme_id").is_null());
  EXPECT_TRUE(expect_ok(host, "membership_product_models").is_array());

  expect_ok(host, "membership_set_prefer_official_host", {{"prefer", false}});
  EXPECT_FALSE(credential(host, "host_services_prefer_official").is_null());
  expect_ok(host, "provider_set_base_url", {{"base_url", "https://relay.example/v1"}});
  // With no provider named, the address is stored under openai's provider entry and not under the
  // bare openai_base_url id.
  EXPECT_FALSE(credential(host, "provider.openai.base_url").is_null());
  EXPECT_TRUE(credential(host, "openai_base_url").is_null());
  expect_ok(host, "provider_use_byok");
  // Switching to the user's own key changes the route but must not sign the member out.
  EXPECT_FALSE(credential(host, "morvek_membership_token").is_null());

  const std::string cloud = services_.cloud().base_url();
  // The trailing slash is dropped before the address is kept; a different host is refused
  // outright.
  EXPECT_EQ(expect_ok(host, "membership_set_api_base", {{"api_base", cloud + "/"}})["api_base"],
            cloud);
  EXPECT_EQ(
      expect_error(host, "membership_set_api_base", {{"api_base", "https://elsewhere.example"}}),
      "api_base must name the official cloud");
  // Command names are case-sensitive, so a capital M makes this an unknown command and no logout
  // happens.
  EXPECT_EQ(expect_error(host, "Membership_logout"),
            "command not yet wired in zelk-host: Membership_logout");
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace zelk::testing
