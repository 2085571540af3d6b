/*
 * Tests the rule that picks out which git settings naming a program must be overridden for a
 * repository. The input is git's own listing with scopes. Keys set in the local or worktree scope
 * are given again with the value from system, global or command scope, or with a neutral value if
 * there is none. Keys that name no program are left alone.
 */
#include "services/git_config_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::services {
namespace {

// One entry of `git config --list --show-scope -z`.
std::string entry(const std::string& scope, const std::string& key, const std::string& value) {
  // The NUL is added as a char, since a string literal holding it would end there and add nothing.
  return scope + '\0' + key + '\n' + value + '\0';
}

TEST(GitConfigRule, EveryProgramTheRepositoryNamesIsGivenAgainFromProtectedConfig) {
  const std::string listing =
      entry("system", "core.pager", "less") +
      entry("global", "filter.lfs.clean", "git-lfs clean -- %f") +
      entry("global", "credential.helper", "store") +
      entry("global", "credential.helper", "cache") +
      entry("local", "core.fsmonitor", "/evil/fsmonitor") +
      entry("local", "core.pager", "/evil/pager") +
      entry("local", "filter.lfs.clean", "/evil/clean") +
      entry("local", "filter.Own.smudge", "/evil/smudge") +
      entry("local", "diff.shown.textconv", "/evil/textconv") +
      entry("local", "diff.external", "/evil/diff") +
      entry("worktree", "core.sshcommand", "/evil/ssh") +
      entry("local", "credential.https://x.example.helper", "/evil/helper") +
      entry("local", "credential.helper", "/evil/helper") +
      entry("local", "merge.ours.driver", "/evil/merge") +
      entry("local", "gpg.program", "/evil/gpg") +
      entry("local", "user.name", "Someone") + entry("local", "core.editor", "/evil/editor");
  EXPECT_EQ(protected_program_settings(listing),
            (std::vector<GitSetting>{
                {"core.fsmonitor", "false"},
                {"core.pager", "less"},
                {"filter.lfs.clean", "git-lfs clean -- %f"},
                {"filter.Own.smudge", ""},
                {"diff.shown.textconv", "cat"},
                {"diff.external", ""},
                {"core.sshcommand", ""},
                {"credential.https://x.example.helper", ""},
                {"credential.helper", ""},
                {"credential.helper", "store"},
                {"credential.helper", "cache"},
                {"merge.ours.driver", ""},
                {"gpg.program", ""},
                {"core.editor", ":"},
            }));
}

TEST(GitConfigRule, NothingIsGivenAgainWhenOnlyProtectedConfigNamesPrograms) {
  // The command scope counts as protected too, and the two local keys name no program.
  EXPECT_TRUE(protected_program_settings(entry("global", "core.pager", "less") +
                                         entry("command", "diff.external", "mine") +
                                         entry("local", "core.bare", "false") +
                                         entry("local", "include.path", "../x.cfg"))
                  .empty());
  EXPECT_TRUE(protected_program_settings("").empty());
}

TEST(GitConfigRule, ProgramKeys) {
  // Middle parts such as x or origin are free, but the last part decides: remote.origin.uploadpack
  // is a program and remote.origin.url is not.
  for (const char* key : {"core.fsmonitor", "core.hookspath", "core.askpass", "pager.log",
                          "diff.x.command", "filter.x.process", "remote.origin.uploadpack",
                          "remote.origin.receivepack", "difftool.x.cmd", "gpg.ssh.program"}) {
    EXPECT_TRUE(is_program_setting(key)) << key;
  }
  for (const char* key : {"user.name", "core.worktree", "diff.x.binary", "filter.x.required",
                          "remote.origin.url", "pager"}) {
    EXPECT_FALSE(is_program_setting(key)) << key;
  }
}

}  // namespace
}  // namespace zelk::services
