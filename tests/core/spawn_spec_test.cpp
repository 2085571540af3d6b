/*
 * Checks how optional request fields become a full spec for starting a terminal: from a named
 * profile, from plain shell fields, or from the default profile when nothing is given. The core
 * fetches the fixture's profiles_ on first use and caches them, so a test that edits them later
 * must refresh the list before the edit counts. The last two tests need no core: they cover the
 * display name of a shell and the spec rebuilt from a stored surface.
 */
#include "core/spawn_spec.h"

#include <gtest/gtest.h>

#include "core_fixture.h"

namespace zelk::core::testing {
namespace {

using terminal::ShellKind;

terminal::ShellProfile profile(std::string id, ShellKind kind, std::string executable,
                               std::vector<std::string> args = {}) {
  terminal::ShellProfile p;
  p.id = std::move(id);
  p.label = p.id;
  p.kind = std::move(kind);
  p.executable = std::move(executable);
  p.args = std::move(args);
  return p;
}

class SpawnSpecTest : public CoreTest {
 protected:
  // The constructor runs before the first request for profiles, so the core's first discovery
  // already sees this list and no refresh is needed.
  SpawnSpecTest() {
    profiles_.profiles = {
        profile("powershell-7", ShellKind::powershell(), "pwsh"),
        profile("bash", ShellKind::custom_text("/bin/bash"), "/bin/bash", {"-l"}),
        profile("wsl-Ubuntu", ShellKind::wsl(), "wsl.exe", {"--distribution", "Ubuntu"}),
    };
    profiles_.default_profile_id = "bash";
  }
  Result<TerminalSpawnSpec> build(SpawnInputs inputs) {
    return build_terminal_spawn_spec(core(), inputs);
  }
};

TEST_F(SpawnSpecTest, ProfileIdsResolveIgnoringAsciiCase) {
  SpawnInputs in;
  // The lookup ignores case, but the spec carries the id as the profile spells it, so later
  // comparisons see one form.
  in.profile_id = "POWERSHELL-7";
  in.cwd = "  /srv/app  ";
  auto spec = build(in);
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(spec->profile_id, "powershell-7");
  EXPECT_EQ(spec->executable, "pwsh");
  EXPECT_EQ(spec->shell, ShellKind::powershell());
  // The profile has no arguments of its own; the switch comes from the adjustment made for
  // PowerShell.
  EXPECT_EQ(spec->args, std::vector<std::string>{"-NoLogo"});
  EXPECT_EQ(spec->cwd, "/srv/app");
  // With no size in the request, 120 columns and 40 rows are used.
  EXPECT_EQ(spec->cols, 120);
  EXPECT_EQ(spec->rows, 40);
  EXPECT_TRUE(spec->env.empty());

  // The inputs are reused, so the padded folder still applies. It is trimmed and handed over as
  // --cd behind the profile's own distribution arguments.
  in.profile_id = "wsl-ubuntu";
  spec = build(in);
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(spec->args, (std::vector<std::string>{"--distribution", "Ubuntu", "--cd", "/srv/app"}));
}

TEST_F(SpawnSpecTest, RefusalsComeInTheirOrder) {
  struct Case {
    SpawnInputs inputs;
    std::string error;
  };
  // Lets a case name just the fields it sets; all the others stay unset.
  auto with = [](auto set) {
    SpawnInputs in;
    set(in);
    return in;
  };
  // The first case breaks two rules at once and shows that the blank id is reported before the
  // forbidden combination. An empty args list still counts as given. Ids are not trimmed for the
  // lookup, so the leading space in " powershell-7" prevents a match and appears as a second space
  // in the message.
  const Case cases[] = {
      {with([](SpawnInputs& in) {
         in.profile_id = "   ";
         in.shell = "cmd";
       }),
       "shell profile id cannot be empty"},
      {with([](SpawnInputs& in) {
         in.profile_id = "bash";
         in.shell = "cmd";
       }),
       "profile_id cannot be combined with shell, executable, or args"},
      {with([](SpawnInputs& in) {
         in.profile_id = "bash";
         in.args = std::vector<std::string>{};
       }),
       "profile_id cannot be combined with shell, executable, or args"},
      {with([](SpawnInputs& in) { in.profile_id = " powershell-7"; }),
       "shell profile not found:  powershell-7"},
      {with([](SpawnInputs& in) { in.executable = " \t"; }), "shell executable cannot be empty"},
  };
  for (const auto& c : cases) {
    auto spec = build(c.inputs);
    ASSERT_FALSE(spec) << c.error;
    EXPECT_EQ(spec.error(), c.error);
  }
}

TEST_F(SpawnSpecTest, NothingGivenTakesTheDefaultProfileElseTheFallback) {
  auto spec = build({});
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(spec->profile_id, "bash");
  EXPECT_EQ(spec->executable, "/bin/bash");
  EXPECT_EQ(spec->args, std::vector<std::string>{"-l"});

  profiles_.default_profile_id = "gone";
  spec = build_terminal_spawn_spec(core(), {});  // the cached list still names bash
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->profile_id, "bash");

  // After this refresh the default id matches no profile, so the built-in fallback is used instead
  // of the first profile in the list.
  core().list_terminal_profiles(true);
  spec = build({});
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(spec->profile_id, "windows-powershell-5");
  EXPECT_EQ(spec->shell, ShellKind::powershell());
  // The kind's default program stands in for powershell.exe on this platform.
  EXPECT_FALSE(spec->executable);
}

TEST_F(SpawnSpecTest, ProfilesAreDiscoveredOnceUntilRefreshed) {
  // Creating the core runs no discovery; the first build does, and the second build and the plain
  // listing reuse its result.
  EXPECT_EQ(discoveries_, 0);
  ASSERT_TRUE(build({}));
  ASSERT_TRUE(build({}));
  core().list_terminal_profiles(false);
  EXPECT_EQ(discoveries_, 1);
  // This shortens only the source list. The cached copy still has three entries until the refresh
  // reads the two that are left.
  profiles_.profiles.pop_back();
  EXPECT_EQ(core().list_terminal_profiles(false).profiles.size(), 3u);
  EXPECT_EQ(core().list_terminal_profiles(true).profiles.size(), 2u);
  EXPECT_EQ(discoveries_, 2);
}

TEST_F(SpawnSpecTest, PlainFieldsChooseTheKindAndClampTheSize) {
  struct Case {
    const char* name;
    SpawnInputs inputs;
    ShellKind kind;
    std::optional<std::string> executable;
    std::vector<std::string> args;
    std::uint16_t cols, rows;
  };
  auto in = [](std::optional<std::string> shell, std::optional<std::string> exe,
               std::optional<std::vector<std::string>> args, std::optional<std::uint16_t> cols,
               std::optional<std::uint16_t> rows) {
    SpawnInputs i;
    i.shell = std::move(shell);
    i.executable = std::move(exe);
    i.args = std::move(args);
    i.cols = cols;
    i.rows = rows;
    return i;
  };
  // Sizes that are given are clamped to 20 to 500 columns and 8 to 200 rows, so 0 by 0 gives 20 by
  // 8 and 1000 by 1000 gives 500 by 200. The kind comes from the shell field, or from the
  // executable when no shell is named. Custom kinds are lower-cased while the executable keeps its
  // spelling, since "/usr/bin/zsh" could be a different file from "/usr/bin/Zsh".
  const Case cases[] = {
      {"shell pwsh", in("pwsh", {}, {}, {}, {}), ShellKind::powershell(), {}, {}, 120, 40},
      {"shell fish", in("Fish", {}, {}, {}, {}), ShellKind::custom_text("fish"), {}, {}, 120, 40},
      {"executable path",
       in({}, "/usr/bin/Zsh", {}, 0, 0),
       ShellKind::custom_text("/usr/bin/zsh"),
       "/usr/bin/Zsh",
       {},
       20,
       8},
      {"executable pwsh",
       in({}, "pwsh", std::vector<std::string>{"-File", "a.ps1"}, 1000, 1000),
       ShellKind::powershell(),
       "pwsh",
       {"-NoLogo", "-File", "a.ps1"},
       500,
       200},
      {"shell bash",
       in("bash", "/bin/bash", {}, 80, 24),
       ShellKind::git_bash(),
       "/bin/bash",
       {},
       80,
       24},
  };
  for (const auto& c : cases) {
    auto spec = build(c.inputs);
    ASSERT_TRUE(spec) << c.name << ": " << spec.error();
    EXPECT_EQ(spec->shell, c.kind) << c.name;
    EXPECT_EQ(spec->executable, c.executable) << c.name;
    EXPECT_EQ(spec->args, c.args) << c.name;
    EXPECT_EQ(spec->cols, c.cols) << c.name;
    EXPECT_EQ(spec->rows, c.rows) << c.name;
    // Plain fields bypass the default profile, so no profile id may be recorded, even for a bash
    // request while the default is bash.
    EXPECT_FALSE(spec->profile_id) << c.name;
  }
  SpawnInputs blank_cwd;
  blank_cwd.shell = "sh";
  blank_cwd.cwd = "   ";
  // A folder of blanks counts as no folder, unlike a blank profile id or executable, which is
  // refused.
  EXPECT_FALSE(build(blank_cwd)->cwd);
}

TEST(ShellDisplayName, FromProfileIdThenKind) {
  // A known profile id wins over the kind, so "PWSH" with a cmd kind is still shown as pwsh. For
  // wsl ids the leading "wsl-" is dropped, even when doubled, and dashes become spaces:
  // "wsl-wsl-a-b" gives "wsl: a b". Without an id, a custom path is cut to its file name without
  // .exe, with backslashes as separators, and empty text falls back to "shell".
  const std::tuple<std::optional<std::string>, ShellKind, std::string> cases[] = {
      {"powershell-7", ShellKind::custom_text("x"), "pwsh"},
      {"PWSH", ShellKind::cmd(), "pwsh"},
      {"windows-powershell-5", ShellKind::powershell(), "powershell"},
      {"cmd", ShellKind::powershell(), "cmd"},
      {"command-prompt", ShellKind::powershell(), "cmd"},
      {"git-bash", ShellKind::powershell(), "bash"},
      {"wsl", ShellKind::powershell(), "wsl"},
      {"wsl-Ubuntu-22.04", ShellKind::wsl(), "wsl: Ubuntu 22.04"},
      {"wsl-wsl-a-b", ShellKind::wsl(), "wsl: a b"},
      {"zsh", ShellKind::custom_text("/usr/bin/zsh"), "zsh"},
      {std::nullopt, ShellKind::custom_text("c:\\tools\\nu.exe"), "nu"},
      {std::nullopt, ShellKind::custom_text(""), "shell"},
      {std::nullopt, ShellKind::git_bash(), "bash"},
      {std::nullopt, ShellKind::wsl(), "wsl"},
  };
  for (const auto& [id, kind, name] : cases) {
    EXPECT_EQ(shell_display_name(id, kind), name) << id.value_or("(none)");
  }
}

TEST(RestartSpec, RebuildsTheStoredShell) {
  workspace::TerminalSurfaceState state;
  // The stored shell is text and has to be turned back into a kind; with no executable stored, the
  // spec leaves it unset too.
  state.shell = "git-bash";
  state.args = {"-l"};
  state.cwd = "/srv";
  state.cols = 5;
  state.rows = 900;
  auto spec = restart_spec_for_surface(state);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->shell, ShellKind::git_bash());
  EXPECT_FALSE(spec->executable);
  EXPECT_EQ(spec->cwd, "/srv");
  // Stored sizes pass through the same limits as new requests: 5 columns become 20 and 900 rows
  // become 200.
  EXPECT_EQ(spec->cols, 20);
  EXPECT_EQ(spec->rows, 200);

  // The id is set only now, so the checks above cover a surface without a profile. A blank id is
  // refused although the other stored fields would be enough to rebuild the shell.
  state.profile_id = " ";
  EXPECT_EQ(restart_spec_for_surface(state).error(), "shell profile id cannot be empty");
}

}  // namespace
}  // namespace zelk::core::testing
