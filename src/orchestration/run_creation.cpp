/*
 * Builds a running OrchRun from a pack without storing it. Job drafts become job specs first,
 * because the phases may have to be derived from them, and the first phase becomes the current
 * one. The stuck-run check comes last, when the record is fully filled in.
 */
#include "orchestration/run_creation.h"

#include <algorithm>

#include "orchestration/job_completion.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::orchestration {
namespace {

// `from` must not be empty: the search moves on by its length and would otherwise never end.
// Inserted text is not searched again in the same call.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

// The pack's own phase list wins. Without one, each job phase is taken once in order of first use:
// jobs in phases A, B, A give A, B.
std::vector<std::string> phases_of(const OrchTemplate& pack, const std::vector<OrchJobSpec>& jobs) {
  if (!pack.phases.empty()) return pack.phases;
  std::vector<std::string> phases;
  for (const auto& job : jobs) {
    if (std::find(phases.begin(), phases.end(), job.phase) == phases.end()) {
      phases.push_back(job.phase);
    }
  }
  return phases;
}

}  // namespace

// With a limit of 40, a text of 41 characters keeps 39 and gains the ellipsis, so the result is 40
// long. The limit of 0 is handled apart because max - 1 would wrap around; a non-empty text then
// becomes the ellipsis alone.
std::string truncate_chars_with_ellipsis(std::string_view text, std::size_t max) {
  if (text::count_chars(text) <= max) return std::string(text);
  std::string out(max == 0 ? std::string_view() : text::take_chars(text, max - 1));
  out += "\u2026";
  return out;
}

std::vector<OrchJobSpec> instantiate_job_drafts(const std::vector<OrchJobDraft>& drafts,
                                                const std::string& workspace,
                                                const std::string& target) {
  std::vector<OrchJobSpec> jobs;
  jobs.reserve(drafts.size());
  for (const auto& draft : drafts) {
    OrchJobSpec job;
    job.id = text::Uuid::new_v4().to_string();
    job.phase = draft.phase;
    job.label = draft.label;
    job.subagent = draft.subagent;
    job.prompt =
        replace_all(replace_all(draft.prompt, "{{workspace}}", workspace), "{{target}}", target);
    // Dependencies name job labels, not ids, so they stay right although every job has just been
    // given a new id.
    job.depends_on = draft.depends_on;
    job.prefer_official_host = true;
    job.verify = draft.verify;
    job.verify_cwd = draft.verify_cwd;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

OrchRun create_orchestration_run(const OrchTemplate& pack, const std::string& workspace,
                                 const std::string& target,
                                 std::optional<std::string> conversation_id,
                                 std::optional<std::uint32_t> budget,
                                 std::vector<std::string> chain_remaining) {
  OrchRun run;
  const std::string now = now_rfc3339();
  run.jobs = instantiate_job_drafts(pack.jobs, workspace, target);
  run.phases = phases_of(pack, run.jobs);
  run.current_phase = run.phases.empty() ? "Run" : run.phases.front();
  run.id = text::Uuid::new_v4().to_string();
  run.display_name = pack.title + " \u00b7 " + truncate_chars_with_ellipsis(target, 40);
  // The caller's budget comes before the pack's default, and both are held to 1 through 32: a
  // budget of 0 becomes 1 and one of 100 becomes 32.
  run.budget_total = std::clamp<std::uint32_t>(budget.value_or(pack.default_budget), 1, 32);
  run.max_concurrent = std::clamp<std::uint32_t>(pack.max_concurrent, 1, 8);
  run.template_id = pack.id;
  run.conversation_id = std::move(conversation_id);
  run.workspace_path = workspace;
  run.target = target;
  run.status = OrchStatus::Running;
  run.budget_spent = 0;
  run.chain_remaining = std::move(chain_remaining);
  run.created_at = now;
  run.updated_at = now;
  // A pack whose jobs can never run makes a run that ends at once, not one that waits forever.
  fail_stuck_run(run);
  return run;
}

}  // namespace zelk::orchestration
