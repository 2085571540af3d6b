/*
 * Pins down how a folder and an argument list are adjusted before a shell is launched: paths are
 * trimmed, commands that set the console to UTF-8 are taken out, and switches are added to suit
 * the shell. The tests are tables of plain values and start no process. The first three functions
 * are tested alone, then apply_shell_launch_args is tested on whole specs, where running it on its
 * own output must change nothing.
 */
#include "core/shell_args.h"

#include <gtest/gtest.h>

namespace zelk::core {
namespace {

using Args = std::vector<std::string>;

TEST(NormalizeShellPath, TrimsAndDropsTheProviderPrefixOnly) {
  // The provider prefix is matched with its exact case, so the lower-case form in the last row
  // stays. Input that is blank, or nothing but the prefix, becomes an empty path.
  const std::pair<std::string, std::string> cases[] = {
      {"  /home/dev/app \t", "/home/dev/app"},
      {"   ", ""},
      {"", ""},
      {"Microsoft.PowerShell.Core\\FileSystem::/home/dev", "/home/dev"},
      {"Microsoft.PowerShell.Core\\FileSystem::", ""},
      // '/' is the only separator here; backslashes and drive-like names are plain text.
      {"C:/src/app", "C:/src/app"},
      {"src/app", "src/app"},
      {"a\\b", "a\\b"},
      {"microsoft.powershell.core\\filesystem::/x", "microsoft.powershell.core\\filesystem::/x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_shell_path(in), out) << in;
}

TEST(StripUtf8SetupArgs, RemovesOnlyTheFirstSetUpOfEachForm) {
  // A no-exit switch goes together with the set-up command it kept open: the second row loses four
  // arguments and keeps -nologo, -File and x. The chcp form is removed after /K but not after /c,
  // and a flag without a value stays.
  const std::pair<Args, Args> cases[] = {
      {{"-NoExit", "-Command", "[Console]::OutputEncoding = [Text.UTF8Encoding]::new()"}, {}},
      {{"-nologo", "-NOEXIT", "-c", "$OutputEncoding = 1", "-File", "x"},
       {"-nologo", "-File", "x"}},
      // Only the first -c/-command is looked at.
      {{"-Command", "Get-Date", "-c", "chcp 65001"}, {"-Command", "Get-Date", "-c", "chcp 65001"}},
      {{"/K", "CHCP 65001"}, {}},
      {{"/c", "chcp 65001"}, {"/c", "chcp 65001"}},
      {{"-c"}, {"-c"}},
      {{"-login"}, {"-login"}},
  };
  for (const auto& [in, out] : cases) {
    // The function edits its argument in place, so it works on a copy and the original stays
    // available for the failure message.
    Args args = in;
    strip_utf8_setup_args(args);
    EXPECT_EQ(args, out) << ::testing::PrintToString(in);
  }
}

TEST(CarriesUtf8Setup, SeesEncodingCommandsAnywhere) {
  // Wider than the stripping above: chcp after /c counts here, in any case and with more text
  // behind it. The variable name needs its dollar sign, so a bare "outputencoding" does not count.
  EXPECT_TRUE(carries_utf8_setup({"-c", "[Text.UTF8Encoding]"}));
  EXPECT_TRUE(carries_utf8_setup({"x", "$OutputEncoding"}));
  EXPECT_TRUE(carries_utf8_setup({"/c", "CHCP 65001 > nul"}));
  EXPECT_FALSE(carries_utf8_setup({"-l", "outputencoding"}));
  EXPECT_FALSE(carries_utf8_setup({}));
}

TerminalSpawnSpec spec_of(terminal::ShellKind kind, std::optional<std::string> executable,
                          Args args, std::optional<std::string> cwd = std::nullopt) {
  TerminalSpawnSpec spec;
  spec.shell = std::move(kind);
  spec.executable = std::move(executable);
  spec.args = std::move(args);
  spec.cwd = std::move(cwd);
  return spec;
}

TEST(ApplyShellLaunchArgs, AdjustsArgumentsToTheShellThatRuns) {
  using terminal::ShellKind;
  struct Case {
    const char* name;
    TerminalSpawnSpec spec;
    Args expected;
  };
  // In the wsl rows, --cd goes behind --distribution and its value, or to the front when that
  // switch is missing. A --distribution without a value is followed directly by --cd.
  const Case cases[] = {
      {"pwsh banner off, set-up removed",
       spec_of(ShellKind::powershell(), "pwsh",
               {"-NoExit", "-Command", "[Console]::OutputEncoding=[Text.UTF8Encoding]::new()"}),
       {"-NoLogo"}},
      {"banner switch in any case is kept",
       spec_of(ShellKind::powershell(), "/opt/microsoft/powershell/7/pwsh",
               {"-NOLOGO", "-File", "a.ps1"}),
       {"-NOLOGO", "-File", "a.ps1"}},
      {"only the first command flag counts",
       spec_of(ShellKind::powershell(), "pwsh", {"-Command", "Get-Date", "-c", "chcp 65001"}),
       {"-NoLogo", "-Command", "Get-Date", "-c", "chcp 65001"}},
      // A PowerShell kind that runs another program gets no PowerShell switch.
      {"kind PowerShell running bash",
       spec_of(ShellKind::powershell(), "/bin/bash", {"-l"}),
       {"-l"}},
      {"cmd set-up removed", spec_of(ShellKind::cmd(), std::nullopt, {"/K", "CHCP 65001"}), {}},
      {"wsl cd after the distribution",
       spec_of(ShellKind::wsl(), std::nullopt, {"--distribution", "Ubuntu"}, "/work"),
       {"--distribution", "Ubuntu", "--cd", "/work"}},
      {"wsl cd first",
       spec_of(ShellKind::wsl(), std::nullopt, {"-e", "top"}, "/work"),
       {"--cd", "/work", "-e", "top"}},
      {"wsl distribution last",
       spec_of(ShellKind::wsl(), std::nullopt, {"--distribution"}, "/w"),
       {"--distribution", "--cd", "/w"}},
      {"wsl without a folder",
       spec_of(ShellKind::wsl(), std::nullopt, {"-e", "top"}),
       {"-e", "top"}},
      {"custom untouched",
       spec_of(ShellKind::custom_text("fish"), std::nullopt, {"-c", "chcp 65001"}),
       {"-c", "chcp 65001"}},
  };
  for (const auto& c : cases) {
    TerminalSpawnSpec once = c.spec;
    apply_shell_launch_args(once);
    EXPECT_EQ(once.args, c.expected) << c.name;
    // The second pass meets the -NoLogo or --cd added by the first and must not add another, so a
    // spec may pass through here more than once.
    TerminalSpawnSpec twice = once;
    apply_shell_launch_args(twice);
    EXPECT_EQ(twice.args, once.args) << c.name << " (applied twice)";
  }
}

}  // namespace
}  // namespace zelk::core
