/*
 * Checks how shell profiles are discovered, given a default and written as JSON. Discovery reads
 * the process environment, so tests put fake programs in a temporary folder and point PATH at it
 * before they call discovery and look profiles up by id. A fake wsl.exe supplies the distribution
 * listing, which is decoded, split into names and turned into profile ids. The last tests check
 * those steps and the JSON form on their own.
 */
#include "terminal/shell_profiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "support/temp_folder.h"

namespace zelk::terminal {
namespace {

namespace fs = std::filesystem;

// A PATH folder holding fake programs.
class FakePath {
 public:
  // Replaces the whole PATH, so the scripts written here must call /bin/sh, /bin/cat and
  // /bin/sleep by full path.
  FakePath() { setenv("PATH", folder_.path().c_str(), 1); }
  const fs::path& path() const { return folder_.path(); }

  std::string add(const std::string& name, const std::string& script,
                  fs::perms perms = fs::perms(0755)) {
    auto file = folder_.path() / name;
    // The temporary stream closes the file at the end of this statement; a script still open for
    // writing could not be run.
    std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(file, perms);
    return file.string();
  }
  // A listing of installed shells in place of the machine's /etc/shells, which may name
  // shells (pwsh among them) that a test does not expect.
  std::string shells(const std::string& lines) {
    auto file = folder_.path() / "shells";
    std::ofstream(file) << "# listed shells\n" << lines;
    return file.string();
  }
  // A wsl.exe that prints `bytes` and exits with `code`.
  void add_wsl(const std::string& bytes, int code = 0, const std::string& err = "") {
    std::ofstream(folder_.path() / "wsl.out", std::ios::binary) << bytes;
    // The script accepts just --list --quiet and exits with 99 otherwise. The listing comes from a
    // separate file because UTF-16 text holds zero bytes, which a shell script cannot carry. err
    // sits inside single quotes, so it must not contain one.
    add("wsl.exe", "[ \"$1 $2\" = '--list --quiet' ] || exit 99\n/bin/cat '" +
                       (folder_.path() / "wsl.out").string() + "'\nprintf '%s' '" + err +
                       "' >&2\nexit " + std::to_string(code));
  }

 private:
  zelk::testing::TempFolder folder_;
};

// Writes each unit low byte first, so U+00C4 becomes C4 00. Surrogates are not checked, which lets
// a test build a broken pair.
std::string utf16le(std::u16string_view text, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
  for (char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// Returns a pointer into the list, or null when no id matches. It stays valid while the list lives
// and its profiles do not change.
const ShellProfile* find(const ShellProfileList& list, const std::string& id) {
  for (const auto& p : list.profiles)
    if (p.id == id) return &p;
  return nullptr;
}

TEST(ShellDiscovery, LoginShellFirstThenListedShellsAllRoundTrip) {
  FakePath path;
  setenv("SHELL", "/bin/bash", 1);
  // /bin/bash is both the login shell and listed, and /no/such/shell does not exist, so these
  // three lines must give two profiles.
  const std::string listing = path.shells("/bin/sh\n/bin/bash\n/no/such/shell\n");
  auto list = discover_shell_profiles(std::nullopt, listing);
  ASSERT_FALSE(list.profiles.empty());
  const auto& first = list.profiles.front();
  EXPECT_EQ(first.id, "bash");
  EXPECT_EQ(first.executable, "/bin/bash");
  EXPECT_EQ(first.kind, ShellKind::git_bash());
  EXPECT_EQ(first.source, ShellProfileSource::Environment);
  EXPECT_TRUE(first.is_default);
  EXPECT_EQ(list.default_profile_id, "bash");
  EXPECT_TRUE(list.warnings.empty());

  std::set<std::string> ids;
  for (const auto& p : list.profiles) {
    SCOPED_TRACE(p.id);
    EXPECT_EQ(parse_shell_kind(shell_kind_name(p.kind)), p.kind);
    EXPECT_TRUE(ids.insert(p.id).second);
    EXPECT_EQ(p.is_default, &p == &first);
    EXPECT_TRUE(fs::is_regular_file(p.executable));
  }
  EXPECT_TRUE(find(list, "sh"));
  EXPECT_EQ(list.profiles.size(), 2u);
  EXPECT_FALSE(find(list, "powershell-7"));
  EXPECT_FALSE(find(list, "wsl"));

  unsetenv("SHELL");
  EXPECT_EQ(discover_shell_profiles(std::nullopt, listing).profiles.front().executable, "/bin/sh");
}

TEST(ShellDiscovery, PowerShellSevenWhenPwshIsOnPath) {
  FakePath path;
  const std::string pwsh = path.add("pwsh", "exit 0");
  auto list = discover_shell_profiles(std::nullopt, path.shells("/bin/sh\n"));
  auto* p = find(list, "powershell-7");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->executable, pwsh);
  EXPECT_EQ(p->label, "PowerShell 7");
  EXPECT_EQ(p->kind, ShellKind::powershell());
  EXPECT_EQ(p->source, ShellProfileSource::StandardInstall);
  EXPECT_EQ(&list.profiles.back(), p);
}

TEST(ShellDiscovery, WslDistributionsFromAListing) {
  FakePath path;
  // The second Ubuntu is a repeat, and so is the third once its mark, space and letter case are
  // ignored. Ubuntu-22.04 and Ubuntu 22.04 are different names with the same slug, so the later id
  // gets -2. The blank line is dropped.
  path.add_wsl(utf16le(
      u"Ubuntu\r\nUbuntu\r\n\uFEFFubuntu \r\nUbuntu-22.04\r\nUbuntu 22.04\r\n!!!\r\n\r\n", true));
  auto list = discover_shell_profiles(std::nullopt);
  EXPECT_TRUE(list.warnings.empty());
  std::vector<std::string> wsl_ids;
  for (const auto& p : list.profiles)
    if (p.kind == ShellKind::wsl()) wsl_ids.push_back(p.id);
  EXPECT_EQ(wsl_ids, (std::vector<std::string>{"wsl", "wsl-ubuntu", "wsl-ubuntu-22-04",
                                               "wsl-ubuntu-22-04-2", "wsl-distro"}));
  auto* base = find(list, "wsl");
  EXPECT_EQ(base->label, "WSL (default distro)");
  EXPECT_TRUE(base->args.empty());
  auto* spaced = find(list, "wsl-ubuntu-22-04-2");
  EXPECT_EQ(spaced->label, "WSL: Ubuntu 22.04");
  EXPECT_EQ(spaced->distro, "Ubuntu 22.04");
  EXPECT_EQ(spaced->args, (std::vector<std::string>{"--distribution", "Ubuntu 22.04"}));
  EXPECT_EQ(spaced->executable, (path.path() / "wsl.exe").string());
  EXPECT_EQ(spaced->source, ShellProfileSource::Wsl);
}

TEST(ShellDiscovery, WslFailuresBecomeWarnings) {
  struct Case {
    int code;
    std::string err;
    std::string warning;
  };
  // Error text is trimmed and used as the reason; when there is none, the exit code is reported
  // instead.
  const Case cases[] = {
      {1, " boom \n", "WSL distribution discovery failed: boom"},
      {3, "", "WSL distribution discovery exited with exit code: 3"},
  };
  for (const auto& c : cases) {
    FakePath path;
    path.add_wsl("", c.code, c.err);
    auto list = discover_shell_profiles(std::nullopt);
    EXPECT_EQ(list.warnings, std::vector<std::string>{c.warning});
    EXPECT_TRUE(find(list, "wsl"));
  }
}

TEST(ShellDiscovery, HangingWslListingTimesOut) {
  FakePath path;
  // exec makes sleep take over the script's process, so ending that process leaves no child
  // holding the output open. The 30 seconds must stay longer than the time limit on the listing.
  path.add("wsl.exe", "exec /bin/sleep 30");
  auto list = discover_shell_profiles(std::nullopt);
  EXPECT_EQ(list.warnings, std::vector<std::string>{"WSL distribution discovery timed out"});
  EXPECT_TRUE(find(list, "wsl"));
  EXPECT_EQ(list.profiles.front().is_default, true);
}

TEST(ShellDiscovery, PreferredProfileFromTheEnvironment) {
  FakePath path;
  setenv("SHELL", "/bin/sh", 1);
  struct Case {
    const char* value;
    std::string default_id;
    std::vector<std::string> warnings;
  };
  // Ids match in any letter case but are not trimmed: " bash" fails, and its space shows in the
  // warning. A blank value counts as unset and gives no warning.
  const Case cases[] = {
      {"BASH", "bash", {}}, {" bash", "sh", {"preferred shell profile is unavailable:  bash"}},
      {"   ", "sh", {}},    {"nope", "sh", {"preferred shell profile is unavailable: nope"}},
      {nullptr, "sh", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "<unset>");
    if (c.value) {
      setenv("ZELK_DEFAULT_SHELL_PROFILE", c.value, 1);
    } else {
      unsetenv("ZELK_DEFAULT_SHELL_PROFILE");
    }
    auto list = discover_profiles_with_override();
    EXPECT_EQ(list.default_profile_id, c.default_id);
    EXPECT_EQ(list.warnings, c.warnings);
    int defaults = 0;
    for (const auto& p : list.profiles) {
      if (!p.is_default) continue;
      ++defaults;
      EXPECT_EQ(p.id, c.default_id);
    }
    EXPECT_EQ(defaults, 1);
  }
}

TEST(ShellDiscovery, FindInPathWantsAnExecutableRegularFile) {
  FakePath first;
  FakePath second;  // PATH now names only the second folder; widen it below
  first.add("tool", "exit 0", fs::perms(0644));    // not executable
  fs::create_directory(first.path() / "dirtool");  // a folder, not a file
  const std::string tool = second.add("tool", "exit 0");
  second.add("dirtool", "exit 0");
  // The leading colons make two empty entries that the search has to get past. The unusable tool
  // and dirtool in the first folder must be skipped too, not end the search.
  setenv("PATH", ("::" + first.path().string() + ":" + second.path().string()).c_str(), 1);
  EXPECT_EQ(find_in_path("tool"), tool);
  EXPECT_EQ(find_in_path("dirtool"), (second.path() / "dirtool").string());
  EXPECT_FALSE(find_in_path("missing"));
  unsetenv("PATH");
  EXPECT_FALSE(find_in_path("tool"));
}

TEST(WslListing, DecodesUtf16AndUtf8) {
  EXPECT_EQ(decode_wsl_output(utf16le(u"Debian\n", true)), "Debian\n");
  // With no mark the input is D 00 e 00 and so on, and must still be told apart from UTF-8.
  EXPECT_EQ(decode_wsl_output(utf16le(u"Debian\n", false)), "Debian\n");
  EXPECT_EQ(decode_wsl_output("Debian\n"), "Debian\n");
  EXPECT_EQ(decode_wsl_output(utf16le(u"\u00C4rch", true) + "x"),
            "\xC3\x84rch");  // odd last byte ignored
  // A lone D800 becomes one U+FFFD and the b after it survives. The expected literal is split
  // because b is a hex digit and would join the escape before it.
  EXPECT_EQ(decode_wsl_output(utf16le(std::u16string(u"a") + char16_t(0xD800) + u"b", true)),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(decode_wsl_output("ok\xFF"), "ok\xEF\xBF\xBD");
}

TEST(WslListing, NamesAndSlugs) {
  // The first spelling wins, so the later ubuntu is dropped. A leading byte order mark and white
  // space around names go as well.
  EXPECT_EQ(parse_wsl_distributions("\xEF\xBB\xBFUbuntu\r\n\t Debian \r\n\r\nubuntu\nArch"),
            (std::vector<std::string>{"Ubuntu", "Debian", "Arch"}));
  // Lower-casing covers letters outside ASCII, and dashes at the ends are removed. With nothing
  // left, the slug is distro. Two names may share a slug; discovery makes the ids differ, not this
  // function.
  const std::pair<std::string, std::string> slugs[] = {
      {"Ubuntu-22.04", "ubuntu-22-04"},
      {"Ubuntu 22.04", "ubuntu-22-04"},
      {"--Alpine--", "alpine"},
      {"!!!", "distro"},
      {"\xC3\x9C"
       "ber Linux",
       "\xC3\xBC"
       "ber-linux"},
  };
  for (const auto& [name, slug] : slugs) EXPECT_EQ(distro_slug(name), slug) << name;
}

TEST(ShellProfileJson, SortedKeysAndDistroOnlyWhenPresent) {
  ShellProfileList list;
  // The values are positional: id, label, kind, executable, args, distro, source, is_default.
  // Swapping two string fields would still compile.
  list.profiles.push_back({"bash",
                           "bash",
                           ShellKind::git_bash(),
                           "/bin/bash",
                           {},
                           std::nullopt,
                           ShellProfileSource::Environment,
                           true});
  list.profiles.push_back({"wsl-debian",
                           "WSL: Debian",
                           ShellKind::wsl(),
                           "/x/wsl.exe",
                           {"--distribution", "Debian"},
                           "Debian",
                           ShellProfileSource::Wsl,
                           false});
  list.profiles.push_back({"zsh",
                           "zsh",
                           ShellKind::custom_text("zsh"),
                           "/bin/zsh",
                           {},
                           std::nullopt,
                           ShellProfileSource::StandardInstall,
                           false});
  list.default_profile_id = "bash";
  EXPECT_EQ(
      nlohmann::json(list).dump(),
      R"({"default_profile_id":"bash","profiles":[)"
      R"({"args":[],"executable":"/bin/bash","id":"bash","is_default":true,"kind":"GitBash","label":"bash","source":"environment"},)"
      R"({"args":["--distribution","Debian"],"distro":"Debian","executable":"/x/wsl.exe","id":"wsl-debian","is_default":false,"kind":"Wsl","label":"WSL: Debian","source":"wsl"},)"
      R"({"args":[],"executable":"/bin/zsh","id":"zsh","is_default":false,"kind":{"Custom":"zsh"},"label":"zsh","source":"standard_install"}],)"
      R"("warnings":[]})");
  // A missing default_profile_id is written as null, unlike a missing distro, whose key is left
  // out.
  EXPECT_EQ(nlohmann::json(ShellProfileList{}).dump(),
            R"({"default_profile_id":null,"profiles":[],"warnings":[]})");
}

}  // namespace
}  // namespace zelk::terminal
