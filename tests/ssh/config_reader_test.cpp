/*
 * Checks the SSH config reader on plain text, on files and through its JSON command. Parsing gives
 * one entry for each Host block; reading a file also follows its Include lines and lists their
 * hosts after its own. A fault in the file asked for is returned, while an included file that
 * cannot be used is skipped. Limits on depth and on the number of files keep include loops finite.
 */
#include "ssh/config_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/temp_folder.h"

namespace zelk::ssh {
namespace {

namespace fs = std::filesystem;

std::string parse_error_of(std::string_view text) {
  auto parsed = parse_ssh_config_text(text);
  return parsed ? "" : parsed.error().to_string();
}

TEST(SshConfigReader, ReadsBlocksAndTheirKeywords) {
  auto hosts = parse_ssh_config_text(
      "# comment\n\nUser ignored-before-any-host\n"
      "Host a b\n  user x\n  USER y\n  HostName h.example\r\n  Port +22\n"
      "  ProxyJump jump\n  ProxyCommand nc %h %p\n  Port=7 \n  Match all\n"
      "Host c\n  Port 2222   \n  IdentityFile \"~/quoted\"\n");
  ASSERT_TRUE(hosts) << hosts.error().to_string();
  // Neither the User line before the first Host nor the Match line makes an entry.
  ASSERT_EQ(hosts->size(), 2u);
  const auto& first = (*hosts)[0];
  EXPECT_EQ(first.patterns, (std::vector<std::string>{"a", "b"}));
  // Keywords ignore case, and the later of two User lines wins.
  EXPECT_EQ(first.user, "y");
  EXPECT_EQ(first.hostname, "h.example");
  // "+22" reads as 22, and the later "Port=7", written without a space, does not change it.
  EXPECT_EQ(first.port, 22);
  EXPECT_EQ(first.proxy_jump, "jump");
  EXPECT_EQ(first.proxy_command, "nc %h %p");
  EXPECT_EQ((*hosts)[1].port, 2222);
  // Parsing keeps the quotes and leaves the tilde alone; expanding is a separate call.
  EXPECT_EQ((*hosts)[1].identity_file, fs::path("\"~/quoted\""));
  // The JSON form joins the patterns with a comma, gives null for an unset identity file and
  // leaves out the proxy settings.
  EXPECT_EQ(config_host_json(first),
            nlohmann::json::parse(R"({"host":"a, b","hostname":"h.example","port":22,
                                      "user":"y","identity_file":null})"));
  EXPECT_TRUE(parse_ssh_config_text("# only\n\n   # comments\n")->empty());
}

TEST(SshConfigReader, RefusesBadLinesWithTheirNumbers) {
  EXPECT_EQ(parse_error_of("Host a\nHost\n"),
            "Config parse error: Host directive on line 2 has no patterns");
  for (const char* value : {"65536", "-1", "", "22a"}) {
    EXPECT_EQ(parse_error_of(std::string("# c\nHost a\n  Port ") + value + "\n"),
              std::string("Config parse error: Invalid Port value on line 3: ") + value);
  }
  // Outside any block the line is ignored, bad value or not.
  EXPECT_EQ(parse_error_of("Port nope\n"), "");
  EXPECT_EQ(parse_ssh_config_file("/nonexistent/config").error().to_string(),
            "Config parse error: read /nonexistent/config: No such file or directory");
}

TEST(SshConfigReader, ExpandsHomeTokens) {
  // HOME must be set for this test, since a std::string cannot be built from a null pointer.
  const std::string home = std::getenv("HOME");
  EXPECT_EQ(expand_ssh_tokens("~/.ssh/id"), (fs::path(home) / ".ssh/id").string());
  // Each %USERPROFILE% is replaced, wherever it stands, but a tilde counts only at the start and
  // before a slash.
  EXPECT_EQ(expand_ssh_tokens("%USERPROFILE%/k:%USERPROFILE%"), home + "/k:" + home);
  EXPECT_EQ(expand_ssh_tokens("~"), "~");
  EXPECT_EQ(expand_ssh_tokens("~bob/x"), "~bob/x");
}

TEST(SshConfigReader, IncludesComeAfterTheFileAndStopAtTheDepthLimit) {
  testing::TempFolder folder;
  auto write = [&](const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // reader opens the file.
    std::ofstream(folder.path() / name) << text;
  };
  write("part1", "Include part2\nHost one\n");
  write("part2", "Host two\nHost\n");  // a bad include file contributes nothing
  write("latin1", "Host caf\xe9\n");   // nor does one that is not UTF-8
  write("main", "Include missing part1 latin1\nHost main\n");
  auto hosts = parse_ssh_config_file(folder.path() / "main");
  ASSERT_TRUE(hosts);
  ASSERT_EQ(hosts->size(), 2u);
  // The Include line stands first in the file, yet the file's own host is listed before the
  // included ones.
  EXPECT_EQ((*hosts)[0].patterns[0], "main");
  EXPECT_EQ((*hosts)[1].patterns[0], "one");

  // A chain ten files long: the files at depth 0 to 8 are read, the ninth include is not.
  for (int i = 0; i < 10; ++i) {
    write("chain" + std::to_string(i),
          "Host h" + std::to_string(i) + "\nInclude chain" + std::to_string(i + 1) + "\n");
  }
  auto chain = parse_ssh_config_file(folder.path() / "chain0");
  ASSERT_TRUE(chain);
  // Hosts h0 to h8 are found; chain9 exists but lies one level too deep.
  EXPECT_EQ(chain->size(), 9u);

  const auto latin1 = folder.path() / "latin1";
  EXPECT_EQ(parse_ssh_config_file(latin1).error().to_string(),
            "Config parse error: read " + latin1.string() + ": stream did not contain valid UTF-8");
}

TEST(SshConfigReader, IncludesStopAtTheFileLimitHoweverTheyNest) {
  testing::TempFolder folder;
  // Four includes of itself a level: 4^9 readings without a limit, 64 with it.
  std::ofstream(folder.path() / "config") << "Include config config config config\nHost a\n";
  auto hosts = parse_ssh_config_file(folder.path() / "config");
  ASSERT_TRUE(hosts);
  // The extra one is the first reading of the file itself, which the limit does not count.
  EXPECT_EQ(hosts->size(), 1u + kMaxIncludeFiles);
}

TEST(SshConfigReader, CommandTakesAPathOrConfigurationText) {
  // The argument may hold configuration text instead of a path, and unset fields then show their
  // defaults, such as port 22.
  auto text = ssh_parse_config({{"path", "Host solo"}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, nlohmann::json::parse(R"([{"host":"solo","hostname":"","port":22,
                                              "user":"","identity_file":null}])"));
  // No config file in the fresh HOME: an empty list.
  EXPECT_EQ(*ssh_parse_config(nlohmann::json::object()), nlohmann::json::array());
  EXPECT_EQ(ssh_parse_config({{"path", "nope"}}).error().to_string(),
            "Config parse error: read nope: No such file or directory");
}

}  // namespace
}  // namespace zelk::ssh
