/*
 * Calls the terminal, surface and workspace tools by name, mostly against a running shell, and
 * checks both the replies and what the shell then prints. Output arrives after a tool has replied,
 * so the tests poll for a marker before they assert on the screen. The markers use shell
 * arithmetic because a terminal echoes typed text: "hi_$((40+2))" is what was typed, and "hi_42"
 * can only come from the shell running it. Failures take two forms, a failed call with an error
 * text and a normal reply that starts with "error: ", and the tests keep them apart.
 */
#include "host_tools/terminal_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/workspace_ops.h"
#include "host_tools_fixture.h"

namespace zelk::host_tools::testing {
namespace {

using nlohmann::json;

class TerminalToolsTest : public HostToolsTest {
 protected:
  // A null count leaves "lines" out of the call. Other JSON values are passed on unchanged, so a
  // test can send one of the wrong type.
  std::string read(const core::testing::MadeTerminal& t, json lines = nullptr) {
    json args = {{"surface", t.handle}};
    if (!lines.is_null()) args["lines"] = lines;
    return reply_text("zelk_terminal_read", args);
  }
  // Asks for 200 lines, the most one read returns, so that a marker is still found after a good
  // deal of later output.
  bool wait_read(const core::testing::MadeTerminal& t, std::string_view needle) {
    return zelk::testing::wait_until(
        [&] { return read(t, 200).find(needle) != std::string::npos; });
  }
};

TEST_F(TerminalToolsTest, ListSendAndReadDriveARealShell) {
  const auto t = make_running();
  const auto listed = json::parse(reply_text("zelk_terminal_list"));
  EXPECT_EQ(listed["ok"], true);
  ASSERT_EQ(listed["count"], 1);
  EXPECT_EQ(listed["terminals"][0]["id"], t.handle);
  EXPECT_EQ(listed["terminals"][0]["running"], true);
  EXPECT_EQ(listed["terminals"][0]["status"], "running");
  // The name without its prefix must give the same text. Comparing with the dump of the parsed
  // reply also fixes the format: compact, with sorted keys.
  EXPECT_EQ(reply_text("terminal_list"), listed.dump());

  const std::string command = "echo hi_$((40+2))";
  // The tool counts one byte more than the text, 18 for these 17 characters. That byte ends the
  // line, which is why the shell runs the command.
  EXPECT_EQ(reply_text("zelk_terminal_send", {{"surface", t.handle}, {"text", command}}),
            "sent " + std::to_string(command.size() + 1) + " bytes to surface " + t.handle);
  ASSERT_TRUE(wait_read(t, "hi_42"));
  // Only the newest lines come back; a count past 200 reads 200.
  write(t, "for i in $(seq 1 300); do echo line_$i; done; echo end_$((7*7))\n");
  ASSERT_TRUE(wait_read(t, "end_49"));
  // A count of 0 is raised to 1, and a single line has no separator in it.
  const auto one = read(t, 0);
  EXPECT_EQ(one.find('\n'), std::string::npos);
  const auto most = read(t, 500);
  // 200 lines have 199 newlines between them. The loop printed 300 lines, so line_50 is too old to
  // be among them.
  EXPECT_EQ(std::count(most.begin(), most.end(), '\n'), 199);
  EXPECT_EQ(most.find("line_50\n"), std::string::npos);
  EXPECT_NE(most.find("line_300"), std::string::npos);
  // A count given as a string is not converted to 10. The default of 80 lines applies, which means
  // 79 newlines.
  const auto fallback = read(t, "10");
  EXPECT_EQ(std::count(fallback.begin(), fallback.end(), '\n'), 79);
}

// The terminal's foreground process group as the shell's /proc entry reports it.
std::int64_t foreground_group(std::uint32_t shell) {
  std::ifstream stat("/proc/" + std::to_string(shell) + "/stat");
  std::string content;
  std::getline(stat, content);
  // The command name stands in parentheses and may itself contain spaces or a ")", so the fields
  // are split only after the last one. The 2 skips that parenthesis and the space behind it.
  std::istringstream rest(content.substr(content.rfind(')') + 2));
  std::string state;
  // These start at zero, so a line that cannot be parsed gives group 0, which the caller's "group
  // > 0" test treats as not ready.
  std::int64_t ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
  rest >> state >> ppid >> pgrp >> session >> tty >> tpgid;
  return tpgid;
}

TEST_F(TerminalToolsTest, CtrlCStopsARunningCommand) {
  const auto t = make_running();
  const auto shell = shell_pid(t.handle);
  reply_text("zelk_terminal_send", {{"surface", t.handle}, {"text", "sleep 100"}});
  // The key goes in once the sleep holds the terminal, so it is the one interrupted.
  ASSERT_TRUE(zelk::testing::wait_until([&] {
    const auto group = foreground_group(shell);
    // At its prompt the shell's own group is in the foreground. A different group means that the
    // command has started and taken over the terminal.
    return group > 0 && group != static_cast<std::int64_t>(shell);
  }));
  // A command run alone leads its own process group, so the group id is also the pid of the sleep
  // and can be given to wait_gone.
  const auto sleeper = static_cast<std::uint32_t>(foreground_group(shell));
  EXPECT_EQ(reply_text("zelk_terminal_send_key", {{"surface", t.handle}, {"key", "Ctrl-C"}}),
            "sent key `Ctrl-C` to surface " + t.handle);
  // The shell reads the next line only once the sleep is gone.
  reply_text("zelk_terminal_send", {{"surface", t.handle}, {"text", "echo back_$((2+3))"}});
  EXPECT_TRUE(wait_read(t, "back_5"));
  EXPECT_TRUE(wait_gone(sleeper));
}

// Case is ignored and "c-" is short for "ctrl-". A control key is the low five bits of its letter:
// "c" is 0x63 and becomes 0x03, "z" is 0x7a and becomes 0x1a. A name that is not known comes back
// as its own text in lower case, so "F5" would type "f5".
TEST(KeyBytes, NamedKeysAndOtherNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ctrl-c", "\x03"}, {"CTRL-C", "\x03"}, {"c-C", "\x03"},    {"ctrl-d", "\x04"},
      {"c-z", "\x1a"},    {"Up", "\x1b[A"},   {"left", "\x1b[D"}, {"Enter", "\r"},
      {"return", "\r"},   {"tab", "\t"},      {"ESC", "\x1b"},    {"backspace", "\x7f"},
      {"F5", "f5"},
  };
  for (const auto& [name, bytes] : cases) EXPECT_EQ(key_bytes(name), bytes) << name;
}

TEST_F(TerminalToolsTest, RefusedCallsTypeNothing) {
  const auto t = make_running();
  const std::vector<std::pair<std::string, json>> refused = {
      {"zelk_terminal_send", {{"surface", t.handle}}},
      {"zelk_terminal_send", {{"surface", t.handle}, {"text", 7}}},
      {"zelk_terminal_send", {{"text", "echo leaked"}}},
      {"zelk_terminal_send_key", {{"surface", t.handle}}},
      {"zelk_terminal_send_key", {{"key", "ctrl-c"}}},
      {"zelk_terminal_exec", {{"surface", t.handle}}},
      {"zelk_terminal_read", json::object()},
  };
  // Matched to the refused calls by position, so both lists must be changed together.
  const std::vector<std::string> texts = {
      "text required",
      "text required",
      "surface required for terminal_send (focus a terminal pane first)",
      "key required",
      "surface required for terminal_send_key (focus a terminal pane first)",
      "command required",
      "surface required for terminal_read (call zelk_terminal_list first)"};
  for (std::size_t i = 0; i < refused.size(); ++i) {
    auto reply = call(refused[i].first, refused[i].second);
    ASSERT_FALSE(reply) << refused[i].second.dump();
    EXPECT_EQ(reply.error(), texts[i]);
  }
  // A surface text that is no handle reaches the service, which rejects it.
  EXPECT_FALSE(call("zelk_terminal_send", {{"surface", ""}, {"text", "x"}}));
  EXPECT_TRUE(
      reply_text("zelk_terminal_read", {{"surface", "surface:nope"}}).starts_with("error: "));
  // The shell handles its input in order. Once done_2 shows, anything typed by the refused calls
  // would have reached the screen too, which gives the check for "leaked" its meaning.
  write(t, "echo done_$((1+1))\n");
  ASSERT_TRUE(wait_output(t, "done_2"));
  EXPECT_EQ(output(t).find("leaked"), std::string::npos);
}

TEST_F(TerminalToolsTest, ExecWithoutASurfaceRunsAChildWithItsTimeLimit) {
  // The reply is the exit code followed by one stream: standard output, or standard error when the
  // output is only white space. Text is cut at 8000 characters, so 9000 come back as 8000.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"echo out; echo err >&2", "exit=Some(0)\nout\n"},
      {"printf '\\n  \\n'; echo boom >&2; exit 1", "exit=Some(1)\nboom\n"},
      {"printf '%9000s' '' | tr ' ' x", "exit=Some(0)\n" + std::string(8000, 'x')},
  };
  for (const auto& [command, text] : cases) {
    EXPECT_EQ(reply_text("zelk_terminal_exec", {{"command", command}}), text) << command;
  }
  zelk::testing::TempFolder dir;
  const auto pid_file = (dir.path() / "pid").string();
  // Set only after the table above, so that those commands do not run under this short limit.
  ctx_.exec_timeout = std::chrono::milliseconds(300);
  // The shell stores the pid of its background sleep and then waits, which keeps it running well
  // past 300 ms.
  const std::string command = "sleep 30 & echo $! > " + pid_file + "; wait";
  EXPECT_EQ(reply_text("terminal_exec", {{"cmd", command}}),
            "error: timed out running: " + command);
  std::uint32_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_NE(pid, 0u);
  // The sleep is a child of the shell that was started, so ending only that shell at the time
  // limit would not be enough.
  EXPECT_TRUE(wait_gone(pid));
}

TEST_F(TerminalToolsTest, ExecGoesToTheDefaultSurfaceWhenTheTurnNamedOne) {
  const auto t = make_running();
  *state_->default_terminal_surface.lock() = t.handle;
  // With a default surface the command is typed into that terminal. The reply comes at once and
  // has no exit code or output; the result shows only on the screen.
  EXPECT_EQ(reply_text("zelk_terminal_exec", {{"command", "echo via_$((3*3))"}}),
            "exec queued on surface " + t.handle + ": echo via_$((3*3))");
  EXPECT_TRUE(wait_read(t, "via_9"));
}

TEST_F(TerminalToolsTest, SplitStartsATerminalInTheNewPane) {
  const auto t = make_running();
  const auto before = workspace(t.workspace);
  const auto pane = core::pane_handle(before.panes.front().id);
  EXPECT_FALSE(call("zelk_surface_split", {{"workspace", t.workspace_handle}}));
  EXPECT_FALSE(call("zelk_surface_split", {{"pane", pane}}));
  // Both the workspace and the pane are required, and a refused split must not leave a terminal
  // behind.
  EXPECT_EQ(list_terminals(core()).size(), 1u);

  const auto split = json::parse(
      reply_text("surface_split",
                 {{"workspace", t.workspace_handle}, {"pane", pane}, {"direction", "Column"}}));
  ASSERT_TRUE(split.contains("surface"));
  const auto listed = json::parse(reply_text("zelk_terminal_list"));
  EXPECT_EQ(listed["count"], 2);
  // Copies the first terminal to keep its workspace, then swaps in the new handle so that the
  // fixture's helpers address the new pane.
  core::testing::MadeTerminal fresh = t;
  fresh.handle = split["surface"].get<std::string>();
  write(fresh, "echo split_$((5+5))\n");
  EXPECT_TRUE(wait_output(fresh, "split_10"));
  EXPECT_TRUE(
      reply_text("zelk_surface_split", {{"workspace", t.workspace_handle}, {"pane", "pane:x"}})
          .starts_with("error: "));
}

TEST_F(TerminalToolsTest, WorkspaceCreateNamesItWorkspaceByDefault) {
  const auto made = json::parse(reply_text("zelk_workspace_create"));
  EXPECT_EQ(made["name"], "Workspace");
  EXPECT_TRUE(made["project_path"].is_null());
  // Creating a workspace starts no shell. The loop accepts an empty list as well as terminals that
  // are not running.
  for (const auto& info : list_terminals(core())) EXPECT_FALSE(info.running);
  auto empty = call("workspace_create", {{"name", ""}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "workspace name cannot be empty");
}

}  // namespace
}  // namespace zelk::host_tools::testing
