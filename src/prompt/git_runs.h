#pragma once
// The git runs of prompt context and @git mentions: through the process runner, bounded in
// time and tied to the turn's cancellation, so a hung git never holds a turn.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/cancellation.h"
#include "services/path_policy.h"

namespace zelk::prompt {

// The caller's root check (the path policy of the workspaces): git runs only in what it
// answers.
using PromptRootCheck =
    std::function<std::expected<services::CheckedRoot, std::string>(const std::string& root)>;

struct GitRunOptions {
  // None: no git runs at all, as in a root nobody checked.
  PromptRootCheck check_root{};
  std::string program = "git";
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);
  std::optional<runtime::CancellationToken> cancel{};
  // Sees each git once it has started (tests hold a run until their fake is ready).
  std::function<void(int pid)> on_started{};
};

enum class GitRunEnd {
  Succeeded,   // started and exited with code 0
  Failed,      // started but exited otherwise, timed out or was cancelled
  NotStarted,  // could not be started at all (no git on PATH, missing folder)
};

struct GitRun {
  GitRunEnd end = GitRunEnd::NotStarted;
  std::string output;  // standard output, invalid UTF-8 replaced, trimmed; only on success
};

// Runs git in `root` once the options' check admits it, as a read. Once the turn is cancelled
// no further git is started; a root the check refuses counts as git not started.
GitRun run_prompt_git(const std::filesystem::path& root, const std::vector<std::string>& args,
                      const GitRunOptions& options);

// The non-empty lines of `text`, each trimmed.
std::vector<std::string> trimmed_lines(const std::string& text);

}  // namespace zelk::prompt
