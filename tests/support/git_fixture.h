#pragma once
// Real git repositories for tests: a work repository with three commits on "main", cloned
// from a bare "origin" it tracks, plus helpers for the states a test needs (a branch that
// conflicts with main, a detached head, an origin whose hook refuses pushes).
#include <filesystem>
#include <string>
#include <vector>

#include "support/command_run.h"

namespace zelk::testing {

// Runs git in `repo` and fails the current test when it exits non-zero; answers its output.
std::string git_in(const std::filesystem::path& repo, const std::vector<std::string>& args);

class GitFixture {
 public:
  // Builds both repositories under `root`.
  explicit GitFixture(const std::filesystem::path& root);

  const std::filesystem::path& work() const { return work_; }
  const std::filesystem::path& origin() const { return origin_; }

  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  // Writes, stages and commits one file.
  void commit_file(const std::string& name, const std::string& content,
                   const std::string& message) const;
  std::string head() const;

  // A branch "conflicting" whose change to "shared.txt" clashes with a later commit on
  // main; main stays checked out.
  void make_conflicting_branch() const;
  // Checks out the current commit itself.
  void detach_head() const;
  // Makes origin's pre-receive hook print "push refused by policy" and fail.
  void refuse_pushes() const;

 private:
  std::filesystem::path work_;
  std::filesystem::path origin_;
};

}  // namespace zelk::testing
