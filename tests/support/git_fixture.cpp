/*
 * Builds a work repository and a bare origin under one root by running the real git, then offers
 * steps that bring them into states a test needs. Everything goes through git_in(), which reports
 * a failing command as a test failure.
 */
#include "support/git_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/host_folders.h"

namespace zelk::testing {

// The failure is non-fatal: the caller goes on with whatever output there was.
std::string git_in(const std::filesystem::path& repo, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = run_command(argv, repo);
  if (result.exit_code != 0) {
    std::string shown;
    for (const auto& a : args) shown += " " + a;
    ADD_FAILURE() << "git" << shown << " failed in " << repo << ": " << result.err << result.out;
  }
  return result.out;
}

GitFixture::GitFixture(const std::filesystem::path& root)
    : work_(root / "work"), origin_(root / "origin.git") {
  std::filesystem::create_directories(work_);
  std::filesystem::create_directories(origin_);
  // Naming the branch here keeps the host's default branch setting from mattering.
  git_in(origin_, {"init", "-q", "--bare", "-b", "main"});
  git_in(work_, {"init", "-q", "-b", "main"});
  // Identity and signing are set in the repository before the first commit, so commits do not
  // depend on the host's git settings.
  git_in(work_, {"config", "user.name", "Test User"});
  git_in(work_, {"config", "user.email", "test@example.com"});
  git_in(work_, {"config", "commit.gpgsign", "false"});
  commit_file("README.md", "hello\n", "first commit");
  commit_file("shared.txt", "base\n", "second commit");
  commit_file("src/lib.txt", "one\ntwo\nthree\n", "third commit");
  git_in(work_, {"remote", "add", "origin", origin_.string()});
  git_in(work_, {"push", "-q", "-u", "origin", "main"});
}

void GitFixture::write(const std::string& name, const std::string& content) const {
  const auto file = work_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string GitFixture::read(const std::string& name) const {
  return read_file_bytes(work_ / name);
}

void GitFixture::commit_file(const std::string& name, const std::string& content,
                             const std::string& message) const {
  // The content must differ from what is committed, else git finds nothing to commit and the test
  // fails.
  write(name, content);
  git_in(work_, {"add", "--", name});
  git_in(work_, {"commit", "-q", "-m", message});
}

std::string GitFixture::head() const {
  auto out = git_in(work_, {"rev-parse", "HEAD"});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Both branches change the one line "base" of shared.txt, to "theirs" and "ours", so merging them
// conflicts. Ends on main with nothing pushed; a second call fails because the branch exists.
void GitFixture::make_conflicting_branch() const {
  git_in(work_, {"checkout", "-q", "-b", "conflicting"});
  commit_file("shared.txt", "theirs\n", "change shared on the branch");
  git_in(work_, {"checkout", "-q", "main"});
  commit_file("shared.txt", "ours\n", "change shared on main");
}

void GitFixture::detach_head() const {
  git_in(work_, {"checkout", "-q", "--detach", "HEAD"});
}

void GitFixture::refuse_pushes() const {
  // Git runs this hook in the receiving repository, and a non-zero exit rejects the whole push.
  // The constructor's own push is already through.
  const auto hook = origin_ / "hooks" / "pre-receive";
  std::filesystem::create_directories(hook.parent_path());
  {
    // The inner scope closes the file, so the script is complete before it is made executable; git
    // skips a hook that is not.
    std::ofstream out(hook, std::ios::trunc);
    out << "#!/bin/sh\necho 'push refused by policy' >&2\nexit 1\n";
  }
  ::chmod(hook.c_str(), 0755);
}

}  // namespace zelk::testing
