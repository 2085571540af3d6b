#pragma once
// A short plain-text picture of a workspace folder for a model prompt: git branch and
// status, language, changed files, recent commits, a tree sample, SSH hosts and optional
// browser and terminal excerpts. Gathered fresh on every call; nothing is kept.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "prompt/git_runs.h"

namespace zelk::prompt {

struct WorkspaceContextBuilder {
  std::string root;
  std::optional<std::string> terminal_summary{};
  std::optional<std::string> browser_summary{};
  std::size_t terminal_tail_lines = 80;
  std::size_t max_commits = 20;
  // Program, time-out and the turn's cancellation for the four git runs.
  GitRunOptions git{};
};

struct WorkspaceContext {
  std::string root;
  std::string branch;       // "unknown" when git could not tell
  std::string status_text;  // "clean", empty when git failed
  std::optional<std::string> language;
  std::vector<std::string> open_files;
  std::vector<std::string> recent_commits;
  std::vector<std::string> tree_sample;
  std::vector<std::string> ssh_hosts;
  std::optional<std::string> browser_excerpt;
  std::optional<std::string> terminal_tail;
};

WorkspaceContextBuilder make_workspace_context_builder(std::string root);

// Keeps the last `terminal_tail_lines` lines of `text`; none clears the terminal text.
WorkspaceContextBuilder& set_context_terminal_tail(WorkspaceContextBuilder& builder,
                                                   std::optional<std::string_view> text);
// Keeps the first 1200 characters of `text`; none clears the browser text.
WorkspaceContextBuilder& set_context_browser_excerpt(WorkspaceContextBuilder& builder,
                                                     std::optional<std::string_view> text);

WorkspaceContext gather_workspace_context(const WorkspaceContextBuilder& builder);
std::string render_workspace_context(const WorkspaceContext& context);
// Gathers, then renders. The text always starts with "Workspace: ".
std::string build_workspace_context(const WorkspaceContextBuilder& builder);

}  // namespace zelk::prompt
