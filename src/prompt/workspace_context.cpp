/*
 * Builds the workspace section of a prompt in two stages: gathering fills a WorkspaceContext from
 * git, the file system and the builder, and rendering turns that into text without further
 * lookups. The terminal and browser texts are cut when they are set on the builder, so gathering
 * merely copies them. Each source may fail by itself; its field then stays empty or holds a
 * marker, and rendering leaves that section out.
 */
#include "prompt/workspace_context.h"

#include <deque>

#include "git/quoted_paths.h"
#include "prompt/project_language.h"
#include "prompt/ssh_hosts.h"
#include "prompt/workspace_files.h"
#include "text/utf8.h"

namespace zelk::prompt {

namespace {

constexpr std::size_t kMaxOpenFiles = 50;
constexpr std::size_t kBrowserChars = 1200;

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// Lists what git reports as changed in the working tree or untracked; a file whose changes are all
// staged is not among them. The plain walk, three folder levels deep, is used only when the git
// run fails, so a repository with nothing to list does not fall back to it.
std::vector<std::string> open_files(const WorkspaceContextBuilder& builder) {
  auto listed = run_prompt_git(
      builder.root, {"ls-files", "--modified", "--others", "--exclude-standard"}, builder.git);
  if (listed.end == GitRunEnd::Succeeded) {
    auto lines = git::read_path_lines(listed.output);
    if (lines.size() > kMaxOpenFiles) lines.resize(kMaxOpenFiles);
    return lines;
  }
  const std::filesystem::path root(builder.root);
  std::vector<std::filesystem::path> found;
  walk_workspace_files(root, 3, found, kMaxOpenFiles);
  std::vector<std::string> files;
  for (const auto& path : found) files.push_back(relative_label(root, path));
  return files;
}

}  // namespace

WorkspaceContextBuilder make_workspace_context_builder(std::string root) {
  WorkspaceContextBuilder builder;
  builder.root = std::move(root);
  return builder;
}

// The line limit is applied here and not when gathering, so terminal_tail_lines must be set before
// this call; a later change has no effect on text already stored.
WorkspaceContextBuilder& set_context_terminal_tail(WorkspaceContextBuilder& builder,
                                                   std::optional<std::string_view> text) {
  if (!text) {
    builder.terminal_summary.reset();
    return builder;
  }
  // A line ends at "\n" (a "\r" before it goes with it); nothing after a final "\n" is a
  // line of its own.
  std::deque<std::string_view> tail;
  std::string_view rest = *text;
  while (!rest.empty()) {
    // For "a\r\nb\n" this yields "a" and "b", and the summary becomes "a\nb". A last piece without
    // "\n" is still a line and keeps its "\r".
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    tail.push_back(line);
    // Dropping from the front at once keeps the queue at the limit however long the text is. The
    // queue holds views into the caller's text, and only the surviving lines are copied.
    if (tail.size() > builder.terminal_tail_lines) tail.pop_front();
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string summary;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (i > 0) summary += '\n';
    summary += tail[i];
  }
  builder.terminal_summary = std::move(summary);
  return builder;
}

WorkspaceContextBuilder& set_context_browser_excerpt(WorkspaceContextBuilder& builder,
                                                     std::optional<std::string_view> text) {
  if (text) {
    builder.browser_summary = std::string(text::take_chars(*text, kBrowserChars));
  } else {
    builder.browser_summary.reset();
  }
  return builder;
}

WorkspaceContext gather_workspace_context(const WorkspaceContextBuilder& builder) {
  WorkspaceContext context;
  auto branch = run_prompt_git(builder.root, {"rev-parse", "--abbrev-ref", "HEAD"}, builder.git);
  // On a detached HEAD git succeeds and prints "HEAD", so that word is shown as the branch;
  // "unknown" marks a failed run.
  context.branch = branch.end == GitRunEnd::Succeeded ? branch.output : "unknown";

  auto status = run_prompt_git(builder.root, {"status", "--porcelain", "-b"}, builder.git);
  if (status.end == GitRunEnd::Succeeded) {
    context.status_text = status.output.empty() ? "clean" : status.output;
  }

  context.open_files = open_files(builder);

  auto log = run_prompt_git(
      builder.root, {"log", "--oneline", "--max-count", std::to_string(builder.max_commits)},
      builder.git);
  if (log.end == GitRunEnd::Succeeded) context.recent_commits = trimmed_lines(log.output);

  context.terminal_tail = builder.terminal_summary;
  context.language = detect_project_language(builder.root);
  context.root = builder.root;
  context.browser_excerpt = builder.browser_summary;
  context.ssh_hosts = read_ssh_config_hosts();
  // Depth 2 covers the root's own entries and those of its direct subfolders. The root is passed
  // twice because labels are made relative to the first and the walk starts at the second.
  sample_workspace_tree(builder.root, builder.root, 2, context.tree_sample);
  return context;
}

std::string render_workspace_context(const WorkspaceContext& context) {
  std::vector<std::string> sections;
  sections.push_back("Workspace: " + context.root);
  // "unknown" is a marker shared with gather_workspace_context; changing it in one place would put
  // it into the prompt.
  if (context.branch != "unknown") sections.push_back("Git branch: " + context.branch);
  if (!context.status_text.empty() && context.status_text != "clean") {
    sections.push_back("Git status:\n" + context.status_text);
  }
  if (context.language) {
    sections.push_back("Project language/framework: " + *context.language);
  }
  // Each heading ends with a line break and two spaces, which indents the first item as the
  // separator does the rest: "Recent commits:\n  a\n  b".
  const auto list = [&](std::string_view heading, const std::vector<std::string>& items) {
    if (!items.empty()) sections.push_back(std::string(heading) + joined(items, "\n  "));
  };
  list("Open / dirty files:\n  ", context.open_files);
  list("Recent commits:\n  ", context.recent_commits);
  list("Workspace tree sample:\n  ", context.tree_sample);
  list("SSH remote hosts:\n  ", context.ssh_hosts);
  if (context.browser_excerpt && !context.browser_excerpt->empty()) {
    sections.push_back("Browser surface:\n" + *context.browser_excerpt);
  }
  if (context.terminal_tail && !context.terminal_tail->empty()) {
    sections.push_back("Recent terminal output:\n" + *context.terminal_tail);
  }
  return joined(sections, "\n\n");
}

std::string build_workspace_context(const WorkspaceContextBuilder& builder) {
  return render_workspace_context(gather_workspace_context(builder));
}

}  // namespace zelk::prompt
