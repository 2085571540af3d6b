/*
 * Decides which linters can run on a set of changed files, where their programs are and which
 * arguments they get. Detection takes each tool through three tests in turn, matching files, a
 * configuration in the root and a program, and records a reason when a tool is passed over. It
 * reaches the disk only through the probes it is given; file_system_probes supplies the real ones
 * and binds the root and the allowed program sources into them. The command arguments are built
 * separately from the files that detection selected.
 */
#include "alignment/lint_detect.h"

#include <array>
#include <filesystem>
#include <string_view>

#include "alignment/tool_binary.h"
#include "platform/executables.h"
#include "platform/regular_file.h"
#include "services/path_policy.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::alignment {
namespace {

namespace fs = std::filesystem;

// A pyproject.toml is small; a larger one is not read.
constexpr std::size_t kMaxPyprojectBytes = 4 * 1024 * 1024;

// Whether the program lies in the workspace's folder, as found or resolved: a link inside the
// workspace that leads out was still chosen by the workspace.
bool lies_inside(const std::string& program, const std::string& root) {
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(root, ec);
  if (ec) return true;  // unknown: refuse rather than guess
  // Makes a relative path absolute and removes ".." without following links, so the place where
  // the program was found is judged first.
  const fs::path given = fs::absolute(program, ec).lexically_normal();
  if (ec) return true;
  if (services::is_under_root(given, folder)) return true;
  // Then the link target is judged: a program found outside that leads into the workspace also
  // counts as inside. A path that cannot be resolved counts as inside too.
  const fs::path resolved = fs::weakly_canonical(program, ec);
  return ec || services::is_under_root(resolved, folder);
}

// Extensions are in lower case and without the dot, the form has_lintable_extension compares with.
std::vector<std::string_view> extensions_of(LintTool tool) {
  switch (tool) {
    case LintTool::SwiftLint:
      return {"swift"};
    case LintTool::ESLint:
      return {"js", "jsx", "mjs", "cjs", "ts", "tsx", "mts", "cts", "vue", "svelte"};
    case LintTool::Ruff:
      return {"py", "pyi"};
  }
  return {};
}

// These names are looked for directly in the root, not in its parents or subfolders.
std::vector<std::string_view> config_names_of(LintTool tool) {
  switch (tool) {
    case LintTool::SwiftLint:
      return {".swiftlint.yml", ".swiftlint.yaml"};
    case LintTool::ESLint:
      return {"eslint.config.js", "eslint.config.mjs", "eslint.config.cjs", "eslint.config.ts",
              ".eslintrc",        ".eslintrc.js",      ".eslintrc.cjs",     ".eslintrc.json",
              ".eslintrc.yml",    ".eslintrc.yaml"};
    case LintTool::Ruff:
      return {"ruff.toml", ".ruff.toml"};
  }
  return {};
}

std::string in_root(const std::string& root, std::string_view name) {
  return (fs::path(root) / name).string();
}

bool is_configured(LintTool tool, const std::string& root, const LintProbes& probes) {
  for (auto name : config_names_of(tool)) {
    if (probes.exists(in_root(root, name))) return true;
  }
  // Only Ruff has a second place to look, a table in pyproject.toml.
  if (tool != LintTool::Ruff) return false;
  const std::string pyproject = in_root(root, "pyproject.toml");
  if (!probes.exists(pyproject)) return false;
  auto text = probes.read_text(pyproject);
  // The bracket is left open on purpose of the match: "[tool.ruff]" and "[tool.ruff.lint]" both
  // count. This is a plain text search, not a TOML parse.
  return text && text->find("[tool.ruff") != std::string::npos;
}

}  // namespace

bool has_lintable_extension(LintTool tool, std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".py" does not match while
  // "src/App.TSX" does, by way of "tsx".
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string extension = text::ascii_lower(name.substr(dot + 1));
  for (auto known : extensions_of(tool)) {
    if (extension == known) return true;
  }
  return false;
}

// Tools are handled independently and in the order of kLintTools. The cheap test of the file names
// comes first, so a tool with no matching files causes no probe at all.
LintDetection detect_linter_configs(const std::string& root, const std::vector<std::string>& paths,
                                    const LintProbes& probes) {
  LintDetection out;
  for (LintTool tool : kLintTools) {
    std::vector<std::string> files;
    for (const auto& path : paths) {
      if (has_lintable_extension(tool, path)) files.push_back(path);
    }
    if (files.empty()) {
      out.skips.push_back({tool, NoMatchingFiles{}});
      continue;
    }
    if (!is_configured(tool, root, probes)) {
      out.skips.push_back({tool, NotConfigured{}});
      continue;
    }
    auto located = probes.locate(tool);
    // A tool can appear in both lists: when the workspace's ESLint is refused but another one is
    // found, the refusal is reported and the other one still runs.
    if (located.not_approved) out.skips.push_back({tool, NotApproved{*located.not_approved}});
    if (!located.executable) {
      // A refused program already has its skip; calling it missing as well would give a wrong
      // install hint.
      if (!located.not_approved) {
        out.skips.push_back({tool, BinaryMissing{std::string(lint_install_hint(tool))}});
      }
      continue;
    }
    out.linters.push_back({tool, std::move(*located.executable), std::move(files)});
  }
  return out;
}

// For ESLint the copy in node_modules comes before the general search. With UserOnly that copy is
// recorded as not approved and the search goes on, so the result may hold a refused path, a usable
// one, both or neither.
LocatedLinter locate_linter_binary(LintTool tool, const std::string& root, LinterSources sources) {
  LocatedLinter out;
  if (tool == LintTool::ESLint) {
    const std::string local = (fs::path(root) / "node_modules" / ".bin" / "eslint").string();
    if (platform::is_executable_file(local)) {
      if (sources == LinterSources::WorkspaceAndPath) {
        out.executable = local;
        return out;
      }
      out.not_approved = local;
    }
  }
  auto found = find_tool_binary(lint_tool_name(tool));
  // The general search can also lead into the workspace, so under UserOnly its result is tested
  // too. A refusal here replaces a path recorded above.
  if (found && sources == LinterSources::UserOnly && lies_inside(*found, root)) {
    out.not_approved = *found;
    return out;
  }
  out.executable = std::move(found);
  return out;
}

LintProbes file_system_probes(const std::string& root, LinterSources sources) {
  LintProbes probes;
  probes.exists = [](const std::string& path) {
    // With the error code the call does not throw, and a path that cannot be examined counts as
    // absent.
    std::error_code ec;
    return fs::exists(path, ec);
  };
  // A pyproject.toml read only in part could hide or fake the table: a file past the cap is
  // skipped with a warning naming it, as every file a workspace carries.
  probes.read_text = [](const std::string& path) -> std::optional<std::string> {
    auto text = platform::read_carried_file(path, kMaxPyprojectBytes);
    if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
    return text;
  };
  // Root and sources are captured by value because the probes are used after this function has
  // returned.
  probes.locate = [root, sources](LintTool tool) {
    return locate_linter_binary(tool, root, sources);
  };
  return probes;
}

// Gives the arguments without the program name, options first and files last. Each tool is asked
// for JSON output. Ruff's "--exit-zero" keeps findings from looking like a failed run.
std::vector<std::string> linter_command_args(LintTool tool, const std::vector<std::string>& paths) {
  std::vector<std::string> args;
  switch (tool) {
    case LintTool::SwiftLint:
      args = {"lint", "--quiet", "--reporter", "json"};
      break;
    case LintTool::ESLint:
      args = {"--format", "json", "--no-error-on-unmatched-pattern"};
      break;
    case LintTool::Ruff:
      args = {"check", "--output-format", "json", "--exit-zero"};
      break;
  }
  for (const auto& path : paths) {
    // A file named "-x.py" is passed as "./-x.py", or the linter would take it for an option.
    args.push_back(path.starts_with("-") ? "./" + path : path);
  }
  return args;
}

}  // namespace zelk::alignment
