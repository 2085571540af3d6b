/*
 * Checks the table of remote sessions, the handlers that report it as JSON, and the helpers that
 * read paths, ports and authentication from JSON arguments. The registry tests put unconnected
 * handles in and move a clock of their own, so time-outs and reconnects run without a network or a
 * sleep. The argument tests need no registry and mostly settle which of several given values wins.
 */
#include "ssh/registry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ssh/auth_args.h"
#include "ssh/registry_handlers.h"
#include "ssh/session_state.h"

namespace zelk::ssh {
namespace {

using namespace std::chrono_literals;

// A handle with no libssh2 session behind it: the registry only keeps and hands out handles.
SshSession idle_handle() { return SshSession(std::make_shared<SshSession::Shared>()); }

SshConnectConfig config_for(std::string host) {
  return SshConnectConfig{.host = std::move(host), .port = 2222, .username = "u"};
}

struct SshRegistryTest : ::testing::Test {
  RemoteSessionRegistry::Clock::time_point now = RemoteSessionRegistry::Clock::now();
  // The registry asks this lambda for the time, so adding to now ages its rows. The field now is
  // declared first and is thus set before the registry can read it.
  RemoteSessionRegistry registry{[this] { return now; }};
};

TEST_F(SshRegistryTest, RowsStartConnectedWithTheirConfiguration) {
  auto info = registry.register_session(config_for("h"), idle_handle(), true, "cred");
  auto row = connection_info_json(*registry.entry(info.id));
  EXPECT_EQ(row["host"], "h");
  EXPECT_EQ(row["port"], 2222);
  EXPECT_EQ(row["connected"], true);
  EXPECT_EQ(row["password_credential_id"], "cred");
  EXPECT_TRUE(row["created_at"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(registry.entry("nope").error().text, "remote session not found: nope");
}

TEST_F(SshRegistryTest, IdleEntriesArePrunedWhenListed) {
  auto stays = registry.register_session(config_for("a"), idle_handle(), true, std::nullopt);
  auto goes = registry.register_session(config_for("b"), idle_handle(), true, std::nullopt);
  now += 1s;
  // The touch restarts the idle time of stays at second 1. At second 7200 it has been idle for
  // 7199 s and goes for 7200 s, which already counts as expired.
  ASSERT_TRUE(registry.touch(stays.id));
  now += 7199s;  // `goes` is idle for exactly the time-out, `stays` one second less
  auto rows = registry.list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, stays.id);
  EXPECT_FALSE(registry.entry(goes.id));
}

TEST_F(SshRegistryTest, ReconnectsAreCountedUpToTheLimit) {
  auto info = registry.register_session(config_for("h"), idle_handle(), true, std::nullopt);
  // Each begin hands back the configuration to connect with and the attempt's number, 1 to 8; a
  // ninth is refused below.
  for (std::uint32_t n = 1; n <= 8; ++n) {
    auto begun = registry.begin_reconnect(info.id);
    ASSERT_TRUE(begun);
    EXPECT_EQ(begun->second, n);
    EXPECT_EQ(begun->first.host, "h");
  }
  auto row = *registry.entry(info.id);
  EXPECT_FALSE(row.connected);
  EXPECT_EQ(row.last_error, "reconnecting (attempt 8)");
  // The row still exists, so this is a value and not an error, but the value is empty while a
  // reconnect is under way.
  EXPECT_FALSE(registry.get_session(info.id).value());
  EXPECT_EQ(registry.begin_reconnect(info.id).error().text,
            "max reconnect attempts (8) exceeded for " + info.id);

  // A new handle clears the count and the last error, which makes the full number of attempts
  // available again.
  ASSERT_TRUE(registry.replace_session(info.id, idle_handle()));
  row = *registry.entry(info.id);
  EXPECT_TRUE(row.connected);
  EXPECT_EQ(row.reconnect_attempts, 0u);
  EXPECT_FALSE(row.last_error);

  ASSERT_TRUE(registry.record_error(info.id, "keepalive failed: x"));
  row = *registry.entry(info.id);
  EXPECT_FALSE(row.connected);
  EXPECT_EQ(row.last_error, "keepalive failed: x");
  EXPECT_FALSE(registry.replace_session("gone", idle_handle()));
}

TEST_F(SshRegistryTest, HandlersReportTheRegistry) {
  EXPECT_EQ(ssh_shared_state(registry)["session_count"], 0);
  auto info = registry.register_session(config_for("h"), idle_handle(), true, std::nullopt);
  // Beginning a reconnect leaves the row without a live handle, so the keepalive answers with ok
  // false and a note instead of an error.
  ASSERT_TRUE(registry.begin_reconnect(info.id));
  EXPECT_EQ(*ssh_session_keepalive(registry, info.id),
            nlohmann::json({{"note", "no live connection"}, {"ok", false}, {"session_id", info.id}}));
  EXPECT_EQ(ssh_session_disconnect(registry, nlohmann::json::object()).error().text,
            "session_id required");
  // The id is accepted under its camel-case name as well.
  EXPECT_TRUE(ssh_session_disconnect(registry, {{"sessionId", info.id}}));
  EXPECT_EQ(ssh_session_list(registry), nlohmann::json::array());
}

TEST(SshRegistryHelpers, BackoffDoublesUpToItsCap) {
  // The delay is 500 ms doubled for each attempt after the first: attempt 4 gives 500 * 8 = 4000
  // and attempt 7 gives 500 * 64 = 32000, the cap. Attempt 0 counts as 1, and 100 must not
  // overflow the doubling.
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {
      {0, 500}, {1, 500}, {2, 1000}, {4, 4000}, {6, 16000}, {7, 32000}, {100, 32000}};
  for (auto [attempt, ms] : cases) EXPECT_EQ(reconnect_backoff_ms(attempt), ms) << attempt;
}

TEST(SshRegistryHelpers, DisconnectErrorsAndRemotePaths) {
  EXPECT_TRUE(is_disconnect_error("Connection failed: keepalive failed: x"));
  EXPECT_TRUE(is_disconnect_error("write: BROKEN PIPE"));
  EXPECT_TRUE(is_disconnect_error("remote session not found: x"));
  EXPECT_FALSE(is_disconnect_error("permission denied"));

  // Blanks count only for the emptiness test; the path itself comes back untrimmed, since a remote
  // name may begin or end with a space.
  EXPECT_EQ(*validate_remote_path("  /a b  "), "  /a b  ");
  EXPECT_EQ(validate_remote_path("   ").error().text, "remote path cannot be empty");
  // The explicit length keeps the NUL inside the view; a plain literal would end at it.
  EXPECT_EQ(validate_remote_path(std::string_view("/a\0b", 4)).error().text,
            "remote path contains NUL");
  EXPECT_EQ(read_path_arg({{"path", 1}}).error().text, "path required");
  // Any listed name will do, but the error below quotes the first one.
  EXPECT_EQ(read_remote_path_arg({{"to", "/x"}}, {"remote_path", "to"}).value(), "/x");
  EXPECT_EQ(read_remote_path_arg(nlohmann::json::object(), {"remote_path", "to"}).error().text,
            "remote_path required");
}

TEST(SshAuthArgs, PortRuleAndAuthenticationChoice) {
  // A port that is out of range or not an integer falls back to 22 without an error, while 0 is
  // accepted as given.
  for (const auto& port : {nlohmann::json(65536), nlohmann::json(-1), nlohmann::json(22.5),
                           nlohmann::json("2222"), nlohmann::json()}) {
    EXPECT_EQ(read_ssh_port({{"port", port}}), 22) << port.dump();
  }
  EXPECT_EQ(read_ssh_port({{"port", 0}}), 0);
  EXPECT_EQ(read_ssh_port({{"port", 2222}}), 2222);

  SshService service(
      [](std::string_view id) -> std::expected<std::string, std::string> {
        if (id == "stored") return "from-store";
        return std::unexpected("credential not found: " + std::string(id));
      },
      std::nullopt);
  auto auth = [&](const nlohmann::json& args) { return parse_ssh_auth(args, service); };

  // A key path wins over a password, and its passphrase is fetched by credential id.
  auto key = auth({{"key_path", "/k"}, {"password", "p"}, {"passphrase_credential_id", "stored"}});
  ASSERT_TRUE(std::holds_alternative<KeyAuth>(*key));
  EXPECT_EQ(std::get<KeyAuth>(*key).passphrase, "from-store");
  EXPECT_FALSE(std::get<KeyAuth>(*auth({{"keyPath", "/k"}})).passphrase);

  // A blank key path counts as absent, so the password is used.
  EXPECT_EQ(std::get<PasswordAuth>(*auth({{"key_path", "  "}, {"password", "p"}})).password, "p");
  EXPECT_EQ(std::get<PasswordAuth>(*auth({{"auth", {{"password", "inner"}}}})).password, "inner");
  EXPECT_EQ(std::get<PasswordAuth>(*auth({{"password", "top"}, {"auth", {{"password", "inner"}}}}))
                .password,
            "top");
  // A stored credential wins over the password beside it. If its lookup fails, as for "gone"
  // below, the error is returned and that password is not tried.
  EXPECT_EQ(std::get<PasswordAuth>(*auth({{"password_credential_id", "stored"}, {"password", "p"}}))
                .password,
            "from-store");
  EXPECT_TRUE(std::holds_alternative<AgentAuth>(*auth({{"password", ""}})));
  EXPECT_EQ(auth({{"password_credential_id", "gone"}, {"password", "p"}}).error().text,
            "credential not found: gone");
}

}  // namespace
}  // namespace zelk::ssh
