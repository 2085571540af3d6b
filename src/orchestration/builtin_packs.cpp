// The four packs every workspace can start, in catalogue order.
#include "orchestration/packs.h"

namespace zelk::orchestration {
namespace {

// Fills an OrchJobDraft by position, so the order here must follow the order of its fields. The
// two trailing nullopt values mean that no built-in job has an acceptance command of its own.
// Leaving out depends_on gives a job that waits for nothing and can start in the first wave.
OrchJobDraft builtin_draft(std::string phase, std::string label, std::string subagent,
                   std::string prompt, std::vector<std::string> depends_on = {}) {
  return {std::move(phase), std::move(label),      std::move(subagent),
          std::move(prompt), std::move(depends_on), std::nullopt,
          std::nullopt};
}

// Sets the fields by name and leaves chain_next and source at the defaults of OrchTemplate. budget
// and concurrent are neighbours of the same type, so swapping them in a call would still compile.
OrchTemplate builtin_pack(std::string id, std::string title, std::string subtitle,
                  std::vector<std::string> phases, std::uint32_t budget,
                  std::uint32_t concurrent, std::vector<OrchJobDraft> jobs) {
  OrchTemplate t;
  t.id = std::move(id);
  t.title = std::move(title);
  t.subtitle = std::move(subtitle);
  t.default_budget = budget;
  t.max_concurrent = concurrent;
  t.phases = std::move(phases);
  t.jobs = std::move(jobs);
  return t;
}

// Five jobs in four waves: the scan, two reviews side by side, the adversarial check once both
// reviews have results, then the report. Each depends_on entry must repeat a job's label exactly,
// because dependencies name labels; an entry that matches no label leaves its job waiting until
// the run is failed as stuck.
OrchTemplate pr_review() {
  // The double-brace markers are plain text at this point and stay in the template as written. The
  // head is put before each job's prompt, so every job of this pack names both the workspace and
  // the target.
  const std::string head = "Workspace: {{workspace}}\nTarget: {{target}}\n";
  return builtin_pack(
      "pr-review", "PR review", "Context \u2192 parallel review \u2192 adversarial verify \u2192 synthesize",
      {"Context", "Review", "Verify", "Synthesize"}, 10, 3,
      {
          builtin_draft("Context", "context:scan", "Explore",
                head + "Read the relevant diffs/paths and summarize scope, risk surfaces, and test "
                       "gaps. Read-only."),
          builtin_draft("Review", "review:correctness", "Explore",
                head + "From prior journal context, review for correctness bugs and API contract "
                       "breaks. Read-only.",
                {"context:scan"}),
          builtin_draft("Review", "review:security", "Explore",
                head + "From prior journal, review for security / secrets / auth issues. Read-only.",
                {"context:scan"}),
          builtin_draft("Verify", "verify:adversarial", "Verify",
                head + "Adversarially challenge the review findings. Note what is unproven. May "
                       "use terminal/browser under policy.",
                {"review:correctness", "review:security"}),
          builtin_draft("Synthesize", "report:pr", "Plan",
                head + "Synthesize a PR review brief from the journal: findings, severity, "
                       "suggested fixes, open questions.",
                {"verify:adversarial"}),
      });
}

// Four jobs in three waves. Both investigations depend only on the scoping job, so they become
// ready together, and the report waits for the two of them. The report's prompt spells out its own
// topic line instead of using the head, so it carries no workspace line and works from the
// journal.
OrchTemplate deep_research() {
  const std::string head = "Topic: {{target}}\nWorkspace: {{workspace}}\n";
  return builtin_pack(
      "deep-research", "Deep research", "Scope \u2192 parallel investigate \u2192 synthesize brief",
      {"Scope", "Investigate", "Synthesize"}, 8, 3,
      {
          builtin_draft("Scope", "scope:questions", "Plan",
                head + "List research questions, success criteria, and source types needed."),
          builtin_draft("Investigate", "invest:primary", "Explore",
                head + "Investigate primary sources in workspace and tools. Capture citations.",
                {"scope:questions"}),
          builtin_draft("Investigate", "invest:counter", "Explore",
                head + "Find counter-arguments and alternative approaches.", {"scope:questions"}),
          builtin_draft("Synthesize", "report:research", "Plan",
                "Topic: {{target}}\nSynthesize a structured research brief with sources checklist "
                "and trade-offs from the journal.",
                {"invest:primary", "invest:counter"}),
      });
}

// A straight chain in which each job depends on the one before, so one job is ready at a time and
// the concurrency limit of 2 is not reached with these three jobs. Adding a second job that
// depends only on "scan:paths" would let it run beside the evidence job.
OrchTemplate codebase_audit() {
  const std::string head = "Workspace: {{workspace}}\nFocus: {{target}}\n";
  return builtin_pack("codebase-audit", "Codebase audit",
              "Scan paths \u2192 deepen evidence \u2192 audit report", {"Scan", "Deepen", "Report"},
              8, 2,
              {
                  builtin_draft("Scan", "scan:paths", "Explore",
                        head + "Map modules, entry points, and high-risk areas. Read-only."),
                  builtin_draft("Deepen", "deepen:evidence", "Explore",
                        head + "Deepen evidence on the top risks from scan. Read-only.",
                        {"scan:paths"}),
                  builtin_draft("Report", "report:audit", "Plan",
                        head + "Write an audit report: findings, severity, remediation order.",
                        {"deepen:evidence"}),
              });
}

// The two scans have no dependencies, so both are ready at the start and fill the concurrency
// limit of 2. The report names both labels and therefore sees both results in its journal.
OrchTemplate security_quick() {
  const std::string head = "Workspace: {{workspace}}\nTarget: {{target}}\n";
  return builtin_pack("security-quick", "Security quick pass", "Parallel secrets + auth skim, then report",
              {"Scan", "Report"}, 6, 2,
              {
                  builtin_draft("Scan", "scan:secrets", "Explore",
                        head + "Skim for secrets, tokens, and credential leakage. Read-only."),
                  builtin_draft("Scan", "scan:auth", "Explore",
                        head + "Skim auth/session/permission boundaries for obvious holes. "
                               "Read-only."),
                  builtin_draft("Report", "report:security", "Plan",
                        head + "Synthesize security quick-pass report from journal.",
                        {"scan:secrets", "scan:auth"}),
              });
}

}  // namespace

// The order here is the order of the catalogue, since list_orchestration_templates starts from
// this list and appends workspace packs after it. The ids are reserved too: a workspace pack with
// one of them, in whatever ASCII case, is left out. Adding a pack here therefore hides a workspace
// pack that already uses its id.
std::vector<OrchTemplate> builtin_orchestration_templates() {
  return {pr_review(), deep_research(), codebase_audit(), security_quick()};
}

}  // namespace zelk::orchestration
