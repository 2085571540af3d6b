/*
 * Pins the text forms the terminal code relies on: shell names, default programs, quoted command
 * lines, error messages and JSON records. Table tests run each row through the function under test
 * and name the row when it fails. The default-program tests read PATH and SHELL from the process
 * environment, which outlives a test, so each sets both first.
 */
#include "terminal/shell_kind.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "terminal/error.h"
#include "terminal/records.h"
#include "terminal/spawn.h"

namespace zelk::terminal {
namespace {

TEST(ShellKind, ParseAndNameRoundTrip) {
  struct Case {
    std::optional<std::string> name;
    ShellKind kind;
    std::string shown;
  };
  // A missing name means PowerShell, while an empty one is a custom shell with empty text. Known
  // names match in any letter case; other text becomes a custom kind in lower case, so "Zsh" gives
  // "zsh".
  const Case cases[] = {
      {std::nullopt, ShellKind::powershell(), "powershell"},
      {"PWSH", ShellKind::powershell(), "powershell"},
      {"PowerShell", ShellKind::powershell(), "powershell"},
      {"cmd", ShellKind::cmd(), "cmd"},
      {"WSL", ShellKind::wsl(), "wsl"},
      {"Bash", ShellKind::git_bash(), "git-bash"},
      {"git-bash", ShellKind::git_bash(), "git-bash"},
      {"Zsh", ShellKind::custom_text("zsh"), "zsh"},
      {"powershell.exe", ShellKind::custom_text("powershell.exe"), "powershell.exe"},
      {"", ShellKind::custom_text(""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("<none>"));
    auto kind = parse_shell_kind(c.name);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(shell_kind_name(kind), c.shown);
    EXPECT_EQ(parse_shell_kind(shell_kind_name(kind)), kind);
  }
}

TEST(ShellKind, JsonForm) {
  EXPECT_EQ(nlohmann::json(ShellKind::git_bash()).dump(), "\"GitBash\"");
  EXPECT_EQ(nlohmann::json(ShellKind::custom_text("fish")).dump(), "{\"Custom\":\"fish\"}");
  for (const auto& kind : {ShellKind::powershell(), ShellKind::cmd(), ShellKind::wsl(),
                           ShellKind::git_bash(), ShellKind::custom_text("nu")}) {
    EXPECT_EQ(nlohmann::json(kind).get<ShellKind>(), kind);
  }
  // A bare string must be one of the fixed tags: unknown text is rejected, not taken as custom. A
  // custom payload has to be a string.
  EXPECT_THROW(nlohmann::json("Fish").get<ShellKind>(), nlohmann::json::exception);
  EXPECT_THROW(nlohmann::json::parse(R"({"Custom": 3})").get<ShellKind>(),
               nlohmann::json::exception);
}

TEST(ShellKind, DefaultProgramsOnThisMachine) {
  // No program can be found on this PATH, so the results do not vary with what is installed.
  setenv("PATH", "/nonexistent", 1);
  setenv("SHELL", "/bin/bash", 1);
  EXPECT_EQ(default_shell_executable(ShellKind::powershell()), "/bin/bash");
  unsetenv("SHELL");
  EXPECT_EQ(default_shell_executable(ShellKind::powershell()), "/bin/sh");
  EXPECT_EQ(default_shell_executable(ShellKind::git_bash()), "bash");
  EXPECT_EQ(default_shell_executable(ShellKind::cmd()), "cmd.exe");
  EXPECT_EQ(default_shell_executable(ShellKind::wsl()), "wsl.exe");
  EXPECT_EQ(default_shell_executable(ShellKind::custom_text("fish")), "fish");
}

// Stored terminals and snapshots made on Windows name its default programs.
TEST(ShellKind, WindowsDefaultProgramsBecomeThisMachinesOwn) {
  setenv("PATH", "/nonexistent", 1);
  setenv("SHELL", "/bin/bash", 1);
  struct Case {
    std::string program;
    std::string started;
  };
  const std::string windows_powershell =
      "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  // The whole string is compared, ignoring case: "PowerShell.EXE" gives the shell named by SHELL,
  // but "powershell" without the extension is left alone.
  const Case cases[] = {
      {"powershell.exe", "/bin/bash"},
      {"PowerShell.EXE", "/bin/bash"},
      {"C:\\Program Files\\Git\\bin\\bash.exe", "bash"},
      {"c:\\program files\\git\\bin\\BASH.exe", "bash"},
      {"cmd.exe", "cmd.exe"},
      {"WSL.exe", "wsl.exe"},
      // Only the default names: other programs and other places stay as they are.
      {"pwsh.exe", "pwsh.exe"},
      {windows_powershell, windows_powershell},
      {"powershell", "powershell"},
      {"/bin/sh", "/bin/sh"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(local_shell_program(c.program), c.started) << c.program;
}

TEST(CommandLine, QuotesLikeWindowsParsing) {
  EXPECT_EQ(build_command_line("prog", {"a b", "", "x\\", "say \"hi\""}),
            "prog \"a b\" \"\" x\\ \"say \\\"hi\\\"\"");
  // The argument is a space and two backslashes. They sit before the closing quote, so they are
  // doubled to four; left as two, they would be read back as one.
  EXPECT_EQ(build_command_line("prog", {" \\\\"}), "prog \" \\\\\\\\\"");
  EXPECT_EQ(build_command_line("C:\\Program Files\\Git\\bin\\bash.exe", {}),
            "\"C:\\Program Files\\Git\\bin\\bash.exe\"");
  // No-break space (U+00A0) counts as white space.
  EXPECT_EQ(build_command_line("p", {"a\xC2\xA0"
                                     "b"}),
            "p \"a\xC2\xA0"
            "b\"");
  // A tab also forces quotes, and then the single last backslash must become two, or it would
  // escape the closing quote.
  EXPECT_EQ(build_command_line("p", {"tab\there\\"}), "p \"tab\there\\\\\"");
}

TEST(ConptyError, DisplayTexts) {
  EXPECT_EQ(ConptyError::pseudo_console("x").display(), "Failed to create pseudo console: x");
  EXPECT_EQ(ConptyError::spawn("x").display(), "Failed to spawn shell: x");
  EXPECT_EQ(ConptyError::io("x").display(), "I/O error: x");
  EXPECT_EQ(ConptyError::session_not_found("x").display(), "Session not found: x");
  EXPECT_EQ(ConptyError::internal("x").display(), "Internal error: x");
}

TEST(Records, SessionInfoAndReadChunkJson) {
  TerminalSessionInfo info;
  info.id = "surface:1";
  info.shell = "powershell";
  info.args = {"-NoLogo"};
  info.cols = 120;
  info.rows = 40;
  info.status = "running";
  info.pid = 42;
  auto j = nlohmann::json(info);
  // Unset optional fields are written as null, not left out. running stays false beside the status
  // "running" because neither is worked out from the other.
  EXPECT_EQ(
      j.dump(),
      R"({"args":["-NoLogo"],"cols":120,"cwd":null,"error":null,"executable":null,"exit_code":null,)"
      R"("id":"surface:1","pid":42,"profile_id":null,"reported_cwd":null,"restart_count":0,)"
      R"("restored_after_restart":false,"rows":40,"running":false,"shell":"powershell","status":"running",)"
      R"("title":null})");

  // A read that ends inside a multi-byte character: the text shows U+FFFD, the bytes are exact.
  ScrollbackChunk chunk{"ok\xE2\x82", 5, 9, true};
  // Four bytes from offset 5 put the next read at 9. E2 82 begins a three-byte character and
  // becomes one U+FFFD; this must happen before dump(), which throws on invalid UTF-8.
  auto read = nlohmann::json(make_terminal_read_chunk("surface:ABC", chunk));
  EXPECT_EQ(
      read.dump(),
      "{\"bytes\":[111,107,226,130],\"data\":\"ok\xEF\xBF\xBD\",\"next_offset\":9,\"offset\":5,"
      "\"surface\":\"surface:ABC\",\"truncated\":true}");
}

}  // namespace
}  // namespace zelk::terminal
