/*
 * Decides whether a mission is complete by running its predicates one after another against the
 * file system and git. The mission object is located in the request, each predicate becomes a
 * Check with a verdict and a readable detail, and the verdicts are combined under require_all.
 * Problems such as an unknown kind, a refused root or a failing git run turn into failed checks,
 * so the caller still gets a full report.
 */
#include "wiring/mission.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "json/args.h"
#include "services/git_runner.h"
#include "text/ascii.h"
#include "text/rfc3339.h"
#include "text/utf8.h"

namespace zelk::wiring {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoPredicatesNote =
    "No predicates \u2014 incomplete (never auto-complete without observable checks)";

struct Check {
  std::string kind;
  bool ok = false;
  std::string detail;
};

// Returns a reference into args, not a copy, so args must outlive every use of the result.
const nlohmann::json& locate_mission(const nlohmann::json& args) {
  if (const auto* input = json::member(args, "input");
      input && json::member(*input, "predicates")) {
    return *input;
  }
  if (const auto* goal = json::member(args, "goal")) return *goal;
  return args;
}

Check path_exists(const std::string& path) {
  std::error_code ec;
  // The error_code form keeps a failed lookup from throwing. An empty path is reported as missing
  // without asking the file system.
  if (!path.empty() && fs::exists(fs::status(path, ec))) {
    return {"path_exists", true, "exists: " + path};
  }
  return {"path_exists", false, "missing: " + path};
}

// Only regular files can pass; a directory fails even when it has entries.
Check path_non_empty(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  bool ok = !ec && fs::is_regular_file(status);
  // On failure file_size returns the largest unsigned value, which is greater than 0, so ec has to
  // be tested as well or an unreadable size would pass.
  if (ok) ok = fs::file_size(path, ec) > 0 && !ec;
  if (ok) return {"path_non_empty", true, "non-empty: " + path};
  return {"path_non_empty", false, "empty or missing: " + path};
}

// Lines of git's output: a final line feed starts no further line.
std::size_t count_output_lines(std::string_view out) {
  // Two lines ending in line feeds count as 2, since the last feed has nothing after it; a lone
  // line feed counts as 1.
  if (out.empty()) return 0;
  std::size_t lines = 1;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\n' && i + 1 < out.size()) ++lines;
  }
  return lines;
}

Check git_clean(const std::string& root, const services::PathPolicy& policy) {
  // The policy comes first, and git runs in the path it returns, so a root it rejects never
  // reaches git.
  auto checked = policy.check_root(root);
  if (!checked) return {"git_clean", false, std::move(checked.error())};
  auto run = services::run_git(*checked, services::git_reads({"status", "--porcelain"}));
  // A refusal is passed on in its own words; only other failures to run get the "git not
  // available" prefix.
  if (!run && services::is_git_refusal(run.error())) return {"git_clean", false, run.error()};
  if (!run) return {"git_clean", false, "git not available: " + run.error()};
  if (run->exit_code != 0) {
    return {"git_clean", false,
            "git status failed: " + std::string(text::trim_whitespace(run->stderr))};
  }
  // Porcelain status prints nothing when there is nothing to report, so blank output means clean.
  // Three reported entries give a detail ending in "3 lines".
  if (text::trim_whitespace(run->stdout).empty()) {
    return {"git_clean", true, "git clean under " + root};
  }
  return {"git_clean", false,
          "git dirty under " + root + ": " + std::to_string(count_output_lines(run->stdout)) +
              " lines"};
}

Check run_predicate(const nlohmann::json& predicate, const services::PathPolicy& policy) {
  // Kinds match in any ASCII case and are reported in lower case. A missing path becomes empty and
  // so fails, while a missing root becomes ".", which must still pass the policy.
  const auto kind_text = json::arg_string_any(predicate, {"kind"});
  if (!kind_text) return {"unknown", false, "unsupported predicate kind: "};
  const std::string kind = text::ascii_lower(*kind_text);
  if (kind == "path_exists") {
    return path_exists(json::arg_string_any(predicate, {"path"}).value_or(""));
  }
  if (kind == "path_non_empty") {
    return path_non_empty(json::arg_string_any(predicate, {"path"}).value_or(""));
  }
  if (kind == "git_clean")
    return git_clean(json::arg_string_any(predicate, {"root"}).value_or("."), policy);
  return {kind, false, "unsupported predicate kind: " + kind};
}

}  // namespace

nlohmann::json verify_mission_predicates(const nlohmann::json& args,
                                         const services::PathPolicy& policy) {
  const nlohmann::json& mission = locate_mission(args);
  const bool require_all = json::arg_bool_any(mission, {"require_all"}, true);
  nlohmann::json results = nlohmann::json::array();
  bool all_ok = true;
  bool any_ok = false;
  if (const auto* predicates = json::member(mission, "predicates");
      predicates && predicates->is_array()) {
    for (const auto& predicate : *predicates) {
      // Runs before the verdicts are combined, so every predicate gets a result row even after an
      // earlier one has failed.
      Check check = run_predicate(predicate, policy);
      all_ok = all_ok && check.ok;
      any_ok = any_ok || check.ok;
      results.push_back({{"detail", check.detail}, {"kind", check.kind}, {"ok", check.ok}});
    }
  }
  // all_ok starts out true, so without the empty test a mission with no predicates would count as
  // complete. With require_all false, one passing check out of three is enough.
  const bool complete = !results.empty() && (require_all ? all_ok : any_ok);
  // Entries are evaluated in order: "note" must stay ahead of "results", because a moved-from
  // results looks empty and would bring the no-predicates note into every report.
  return {{"checked_at", text::format_rfc3339(text::now_utc())},
          {"complete", complete},
          {"goal_id", json::arg_string_any(mission, {"id"}).value_or("mission")},
          {"note", results.empty() ? std::string(kNoPredicatesNote) : std::string()},
          {"results", std::move(results)},
          {"title", json::arg_string_any(mission, {"title"}).value_or("")}};
}

}  // namespace zelk::wiring
