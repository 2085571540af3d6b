// Linked Mode's peer probes and launch hints, with stand-in peers first on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "external/clilink.h"
#include "external/peers.h"
#include "platform/process_runner.h"
#include "support/fake_program.h"
#include "support/temp_folder.h"

namespace zelk::external {
namespace {

using nlohmann::json;
using testing::FakePrograms;
using testing::FakeProgramSpec;

class LinkedMode : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = std::getenv("PATH");
    // Only the stand-ins and the shell's own folders: a real peer on this machine never counts.
    setenv("PATH", (fakes_.folder().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  testing::TempFolder temp_;
  // Takes its folder from temp_, so it must stay declared after it.
  FakePrograms fakes_{temp_.path() / "bin"};
  std::string saved_path_;
};

TEST_F(LinkedMode, ShellSafetyRule) {
  for (std::string_view bad : {"a&b", "a;b", "$HOME", "a|b", "a`b`", "(x)", "a%b", "a^b", "a\nb",
                               "a\tb", "{x}", "a<b", "a>b", "a!b"}) {
    EXPECT_EQ(check_cwd_shell_safe(bad).error(), "cwd path contains shell-unsafe characters")
        << bad;
  }
  // The length is given because a plain literal would end at the NUL and test just "a".
  EXPECT_EQ(check_cwd_shell_safe(std::string_view("a\0b", 3)).error(),
            "cwd path contains shell-unsafe characters");
  EXPECT_EQ(check_cwd_shell_safe("").error(), "cwd path is empty");
  // A single quote, brackets, spaces, # and ~ pass, as does a backslash; a double quote is dropped
  // rather than refused.
  EXPECT_EQ(*check_cwd_shell_safe("/w/it's [x] #1 ~ \\"), "/w/it's [x] #1 ~ \\");
  EXPECT_EQ(*check_cwd_shell_safe("/w/\"q\""), "/w/q");
}

TEST_F(LinkedMode, ProbesReportPathAndFirstVersionLine) {
  const auto codex = fakes_.add({.name = "codex", .out = "  codex 1.2.3  \nbuild 7\n"});
  // Only the first line counts, even an empty one, so the version is "" and not `second`. The peer
  // is still reported as kind morvek, under this program's path.
  fakes_.add({.name = "xmorvek", .out = "\nsecond\n"});
  // A failing version call gives a null version but doesn't make the peer unavailable.
  fakes_.add({.name = "claude", .out = "claude 9", .exit_code = 2});
  // A version line of 120 characters is cut to 80.
  fakes_.add({.name = "grok", .out = std::string(120, 'g') + "\n"});
  const auto discovery = discover_cli_peers(json::object());
  const auto& peers = discovery["peers"];
  ASSERT_EQ(peers.size(), 4u);
  EXPECT_EQ(peers[0], json({{"kind", "morvek"},
                            {"available", true},
                            {"path", (fakes_.folder() / "xmorvek").string()},
                            {"version", ""}}));
  EXPECT_EQ(peers[1], json({{"kind", "codex"},
                            {"available", true},
                            {"path", codex.string()},
                            {"version", "codex 1.2.3"}}));
  EXPECT_EQ(peers[2]["version"], nullptr);
  EXPECT_EQ(peers[2]["available"], true);
  EXPECT_EQ(peers[3]["version"], std::string(80, 'g'));
  EXPECT_EQ(discovery["linked_mode"], true);
  EXPECT_EQ(discovery["workspace"], nullptr);
}

TEST_F(LinkedMode, FleetStatusWithoutPeers) {
  const auto fleet = *handle_clilink_request("clilink_fleet_status", json::object()).value();
  EXPECT_EQ(fleet["available"], 0);
  // The total counts the kinds looked for, not those found.
  EXPECT_EQ(fleet["total"], 4);
  EXPECT_EQ(fleet["ready"], false);
  EXPECT_EQ(fleet["hint"], "No CLI peers found on PATH");
  EXPECT_FALSE(handle_clilink_request("clilink_open_in_terminal", json::object()));
}

TEST_F(LinkedMode, LaunchHintKindsAndArguments) {
  const auto morvek = fakes_.add({.name = "morvek"}).string();
  struct Case {
    json args;
    std::string kind;
    std::string command;
  };
  // Only morvek is installed, so the others appear by bare name. A kind that is a number or in the
  // wrong case falls back to morvek, without a look at `cli`, which serves when kind is absent.
  // The folder comes from cwd or workspace, or is `.` without either; codex takes it as --cd and
  // grok not at all.
  const Case cases[] = {
      {{{"kind", 7}, {"cli", "codex"}, {"cwd", "/w"}}, "morvek", "'" + morvek + "' --cwd '/w'"},
      {{{"kind", "Claude"}, {"cwd", "/w"}}, "morvek", "'" + morvek + "' --cwd '/w'"},
      {{{"cli", "codex"}, {"workspace", "/w"}}, "codex", "'codex' --cd '/w'"},
      {{{"kind", "grok"}, {"cwd", "/w"}}, "grok", "'grok'"},
      {{{"kind", "xmorvek"}}, "xmorvek", "'" + morvek + "' --cwd '.'"},
      {{{"kind", "claude"}, {"cwd", "/w/\"q\""}}, "claude", "'claude' --cwd '/w/q'"},
  };
  for (const auto& c : cases) {
    const auto hint = build_clilink_launch_hint(c.args);
    ASSERT_TRUE(hint) << c.args.dump() << ": " << hint.error();
    EXPECT_EQ((*hint)["kind"], c.kind) << c.args.dump();
    EXPECT_EQ((*hint)["command"], c.command) << c.args.dump();
  }
  const auto absent = *build_clilink_launch_hint({{"kind", "codex"}, {"cwd", "/w/\"q\""}});
  EXPECT_EQ(absent["available"], false);
  EXPECT_EQ(absent["executable"], nullptr);
  // The double quotes leave the typed command but stay in this field.
  EXPECT_EQ(absent["cwd"], "/w/\"q\"");
  // The check refuses the folder even for grok, whose command doesn't hold it.
  EXPECT_EQ(build_clilink_launch_hint({{"kind", "grok"}, {"cwd", "C:\\a&b"}}).error(),
            "cwd path contains shell-unsafe characters");
}

// A POSIX shell runs the typed command: the peer must see the folder as one whole argument,
// whatever quotes or trailing backslash the folder holds.
TEST_F(LinkedMode, TypedCommandGivesThePeerTheFolderWhole) {
  fakes_.add({.name = "claude"});
  for (const std::string folder : {"/tmp/it's here", "/tmp/ends in backslash\\", "/tmp/a b  c"}) {
    const auto hint = build_clilink_launch_hint({{"kind", "claude"}, {"cwd", folder}});
    ASSERT_TRUE(hint) << hint.error();
    platform::ProcessRequest shell;
    shell.program = "/bin/sh";
    shell.args = {"-c", (*hint)["command"].get<std::string>()};
    const auto ran = platform::run_process(shell);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, 0) << ran->stderr;
    EXPECT_EQ(fakes_.last_args("claude"), (std::vector<std::string>{"--cwd", folder}));
  }
}

TEST_F(LinkedMode, SessionReadArguments) {
  // An id that isn't text is refused even with a path beside it; a path alone is taken, but must
  // lie inside a session store.
  EXPECT_EQ(handle_clilink_request("clilink_session_read", {{"session_id", 42}, {"path", "/x"}})
                ->error()
                .text,
            "session_id required");
  EXPECT_EQ(
      handle_clilink_request("clilink_session_read", {{"path", "/nonexistent"}})->error().text,
      "session file lies outside its store: /nonexistent");
}

}  // namespace
}  // namespace zelk::external
