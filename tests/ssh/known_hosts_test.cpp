/*
 * Parses known_hosts text, looks hosts up in it and checks the JSON answers and the paths derived
 * from the environment. The lookups read the file under $HOME/.ssh, so the tests share that folder
 * and write their own text there before asking. HOME is therefore state that one test must hand
 * back intact to the next.
 */
#include "ssh/known_hosts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace zelk::ssh {
namespace {

namespace fs = std::filesystem;

TEST(SshKnownHosts, ParsesUsableLinesWithShortDigests) {
  // The comment, the blank line and the single word "lonely" yield no entry, which leaves three. A
  // leading marker is not taken for the hosts field, and a line without a key still counts.
  auto entries = parse_known_hosts(
      "# comment\n\nlonely\n@revoked h ssh-ed25519 AAAA\r\n"
      "@cert-authority *.corp ssh-rsa BBBB comment\nbare ssh-ed25519\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].hosts, "h");
  EXPECT_EQ(entries[0].key_type, "ssh-ed25519");
  EXPECT_EQ(entries[1].hosts, "*.corp");
  // No key text hashes as the empty text: the offset basis.
  EXPECT_EQ(entries[2].key_fingerprint, "fnv:cbf29ce484222325");
  EXPECT_EQ(parse_known_hosts("h t a")[0].key_fingerprint, "fnv:af63dc4c8601ec8c");
}

TEST(SshKnownHosts, LookupMatchesItemsCaseAndPortBlind) {
  const fs::path ssh = fs::path(std::getenv("HOME")) / ".ssh";
  // This has to come before the file is written: with no entry for h the lookup still succeeds and
  // only says that the host is not known.
  auto missing = lookup_known_host("h");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->known);

  fs::create_directories(ssh);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // lookup.
  std::ofstream(ssh / "known_hosts") << "[Build.Local]:2222,build.local ssh-ed25519 K1\n"
                                     << "|1|salt|hash ssh-ed25519 K2\n"
                                     << "other ssh-ed25519 K3\n";
  auto check = lookup_known_host("BUILD.local");
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->known);
  EXPECT_EQ(check->matches.size(), 2u);  // both items of the one line
  EXPECT_EQ(check->host, "BUILD.local");

  auto answer = ssh_known_hosts_lookup({{"host", "  other "}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["host"], "other");
  EXPECT_EQ((*answer)["known_hosts_path"], (ssh / "known_hosts").string());
  EXPECT_EQ((*answer)["matches"].size(), 1u);
  EXPECT_EQ(ssh_known_hosts_lookup({{"host", 3}}).error().text, "host required");
}

// A key a "@revoked" line lists is reported as revoked, never as known, as a connect refuses
// it: under the marker itself, or listed plainly while another line revokes it.
TEST(SshKnownHosts, RevokedKeysAreNotKnown) {
  const fs::path ssh = fs::path(std::getenv("HOME")) / ".ssh";
  fs::create_directories(ssh);
  // Keys as known_hosts holds them, base64 of a few bytes.
  const std::string k1 = "a2V5MQ==", k2 = "a2V5Mg==";
  struct Case {
    const char* what;
    std::string text;
    bool known;
    std::size_t matches;
    std::size_t revoked;
  };
  // In the third case h lists k1 plainly, but the "*" line revokes the same key, so it moves from
  // matches to revoked: 0 and 1. A revocation for another host leaves h alone.
  const Case cases[] = {
      {"revoked only", "@revoked h ssh-ed25519 " + k1 + "\n", false, 0, 1},
      {"revoked after a tab", "@revoked\th ssh-ed25519 " + k1 + "\n", false, 0, 1},
      {"listed, and revoked for any host",
       "h ssh-ed25519 " + k1 + "\n@revoked * ssh-ed25519 " + k1 + "\n", false, 0, 1},
      {"one key revoked, another trusted",
       "@revoked h ssh-ed25519 " + k1 + "\r\nh ssh-ed25519 " + k2 + "\r\n", true, 1, 1},
      {"another host's key revoked",
       "h ssh-ed25519 " + k2 + "\n@revoked other ssh-ed25519 " + k1 + "\n", true, 1, 0},
      {"a marker alone on its line", "@revoked\nh ssh-ed25519 " + k2 + "\n", true, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(ssh / "known_hosts", std::ios::trunc) << c.text;
    auto answer = ssh_known_hosts_lookup({{"host", "h"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["known"], c.known);
    EXPECT_EQ((*answer)["matches"].size(), c.matches) << answer->dump();
    EXPECT_EQ((*answer)["revoked"].size(), c.revoked) << answer->dump();
    for (const auto& entry : (*answer)["revoked"]) EXPECT_EQ(entry["key_type"], "ssh-ed25519");
  }
}

TEST(SshKnownHosts, AuthorityPathsFollowTheEnvironment) {
  unsetenv("SSH_AUTH_SOCK");
  // The value is copied because the variable is unset below and restored from this string at the
  // end.
  const std::string home = std::getenv("HOME");
  auto paths = ssh_authority_paths();
  EXPECT_EQ(paths["config"], home + "/.ssh/config");
  EXPECT_EQ(paths["config_exists"], false);
  EXPECT_TRUE(paths["ssh_auth_sock"].is_null());

  unsetenv("HOME");
  setenv("USERPROFILE", "/profile", 1);
  EXPECT_EQ(ssh_authority_paths()["known_hosts"], "/profile/.ssh/known_hosts");
  unsetenv("USERPROFILE");
  // With neither variable set, the path falls back to the current folder.
  EXPECT_EQ(ssh_authority_paths()["known_hosts"], "./.ssh/known_hosts");
  setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace zelk::ssh
