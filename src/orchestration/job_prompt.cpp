/*
 * Builds the text a child agent receives. The job prompt opens with a tag line and the role, adds
 * the job's own instructions, then the journal of earlier results and the closing request. The
 * journal is bounded twice, per entry and as a whole.
 */
#include "orchestration/job_prompt.h"

#include "orchestration/run_creation.h"

namespace zelk::orchestration {

std::string build_orchestration_journal(const OrchRun& run, std::size_t max_chars) {
  std::string journal;
  for (const auto& result : run.results) {
    if (!journal.empty()) journal += "\n\n";
    journal += "### [";
    journal += result.success ? "OK" : "FAIL";
    journal += "] " + result.label + " (" + result.phase + ")\n";
    // The limit per entry keeps one long output from filling the journal alone.
    journal += truncate_chars_with_ellipsis(result.output, kJournalEntryChars);
  }
  // Headings count too, so five entries of 1200 characters already exceed the 6000 that the job
  // prompt allows.
  return truncate_chars_with_ellipsis(journal, max_chars);
}

std::string build_orchestration_job_prompt(const OrchRun& run, const OrchJobSpec& job) {
  std::string prompt = "[orchestration:" + run.template_id + " job:" + job.label +
                       " subagent:" + job.subagent + " phase:" + job.phase + "]\n";
  prompt += "You are the **" + job.subagent + "** subagent in an zelk multi-agent workflow.\n";
  prompt += "Read-only preference for Explore/Plan; Verify may use tools under policy.\n";
  prompt += job.prompt;
  const std::string journal = build_orchestration_journal(run, kJournalChars);
  // The first jobs of a run have no results before them and get no journal heading.
  if (!journal.empty()) prompt += "\n\n## Prior journal\n" + journal + "\n";
  prompt += "\nRespond with concrete findings for this job only. End with a short bullet summary.";
  return prompt;
}

}  // namespace zelk::orchestration
