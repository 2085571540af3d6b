#include "tools/diff_targets.h"

#include <nlohmann/json.hpp>

#include "git/quoted_paths.h"
#include "services/git_folder.h"
#include "services/path_policy.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "tools/builtin_args.h"

namespace zelk::tools {
namespace {

// The name as written and without its first name ("b/x" and "x"); a file's name ends at a tab,
// where some tools put a time.
void add_with_and_without_prefix(std::string_view field, std::vector<std::string>& out) {
  field = field.substr(0, field.find('\t'));
  std::string name = git::unquote_git_path(text::trim_whitespace_end(field));
  if (name.empty() || name == "/dev/null") return;
  if (auto slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size()) {
    out.push_back(name.substr(slash + 1));
  }
  out.push_back(std::move(name));
}

// "a/<x> b/<y>": where the names split is not marked, so every split is taken.
void add_git_header_names(std::string_view rest, std::vector<std::string>& out) {
  for (auto at = rest.find(" b/"); at != std::string_view::npos; at = rest.find(" b/", at + 1)) {
    add_with_and_without_prefix(rest.substr(0, at), out);
    add_with_and_without_prefix(rest.substr(at + 1), out);
  }
  if (rest.starts_with('"')) {  // quoted names split at the closing quote
    auto close = rest.find("\" ", 1);
    if (close != std::string_view::npos) {
      add_with_and_without_prefix(rest.substr(0, close + 1), out);
      add_with_and_without_prefix(rest.substr(close + 2), out);
    }
  }
}

}  // namespace

std::vector<std::string> diff_named_paths(std::string_view diff) {
  std::vector<std::string> out;
  for (auto line : text::split_lines(diff)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("diff --git ")) {
      add_git_header_names(line.substr(11), out);
    } else if (line.starts_with("--- ") || line.starts_with("+++ ")) {
      add_with_and_without_prefix(line.substr(4), out);
    } else {
      for (std::string_view lead : {"rename from ", "rename to ", "copy from ", "copy to "}) {
        if (line.starts_with(lead)) {
          out.push_back(git::unquote_git_path(text::trim_whitespace_end(line.substr(lead.size()))));
        }
      }
    }
  }
  return out;
}

std::optional<std::string> refuse_diff_into_git_folders(const nlohmann::json& args,
                                                        const BuiltinContext& context) {
  auto diff = tool_arg_text(args, {"diff", "patch"});
  if (!diff || !context.workspace_root) return std::nullopt;
  auto folder = context.resolve_path(*context.workspace_root, true);
  if (!folder) return std::nullopt;
  for (const auto& name : diff_named_paths(*diff)) {
    auto resolved = services::resolve_policy_path(std::filesystem::path(*folder) / name);
    if (!resolved) continue;  // a name that cannot be resolved is the tool's to refuse
    auto outside = services::outside_git_folders(std::move(*resolved));
    if (!outside) return outside.error();
  }
  return std::nullopt;
}

}  // namespace zelk::tools
