/*
 * Renders one run record as Markdown or as an HTML page, both with the same sections in the same
 * order: heading data, jobs, acceptance checks, journal. Both renderers only read the run and
 * build their text in memory. They share the helpers that work out a job's state, pick the results
 * with a verify outcome and count progress, so a verdict rule changed there changes both reports.
 * The acceptance section is left out when no result has a verify outcome.
 */
#include "orchestration/reports.h"

#include <algorithm>
#include <vector>

#include "text/join.h"

namespace zelk::orchestration {
namespace {

// One line, exactly as the page has always carried it.
constexpr std::string_view kStyle =
    "body{margin:0;background:#0f1115;color:#e6e8ec;font:15px/1.6 system-ui,sans-serif}.wrap{"
    "max-width:980px;margin:0 auto;padding:36px 22px 70px}h1{font-size:24px;margin:0 0 4px}h2"
    "{font-size:16px;margin:30px 0 10px}.sub{color:#9aa3b2;font-size:13px;margin-bottom:24px}"
    "table{width:100%;border-collapse:collapse;font-size:13.5px}th,td{text-align:left;padding"
    ":8px 11px;border-bottom:1px solid #262b36;vertical-align:top}th{color:#9aa3b2;font-size:"
    "12px;text-transform:uppercase;letter-spacing:.04em}code{font:12.5px/1.5 ui-monospace,mon"
    "ospace;background:#0b0d11;border:1px solid #262b36;border-radius:4px;padding:1px 5px}.pi"
    "ll{display:inline-block;padding:1px 8px;border-radius:999px;font-size:11.5px;font-weight"
    ":600}.pass{background:rgba(62,207,142,.13);color:#3ecf8e}.fail{background:rgba(242,84,91"
    ",.13);color:#f2545b}.pend{background:rgba(154,163,178,.13);color:#9aa3b2}pre{background:"
    "#0b0d11;border:1px solid #262b36;border-radius:6px;padding:12px;overflow-x:auto;font:12."
    "5px/1.55 ui-monospace,monospace}.note{color:#9aa3b2;font-size:12.5px}";

// Both views point at string literals, so a JobState can be copied and kept freely. `pill` must be
// one of the class names styled in kStyle: pass, fail or pend.
struct JobState {
  std::string_view word;  // Markdown and HTML pill word
  std::string_view pill;
};

// A recorded result decides before the in-flight list is looked at, so a job found in both shows
// as done or fail, not running. Results are matched by job id, not by label, and the first match
// counts.
JobState job_state(const OrchRun& run, const OrchJobSpec& job) {
  const auto result = std::find_if(run.results.begin(), run.results.end(),
                                   [&](const OrchJobResult& r) { return r.job_id == job.id; });
  if (result != run.results.end()) {
    return result->success ? JobState{"done", "pass"} : JobState{"fail", "fail"};
  }
  const bool in_flight = std::find(run.in_flight_job_ids.begin(), run.in_flight_job_ids.end(),
                                   job.id) != run.in_flight_job_ids.end();
  // Running and pending share the grey pill; only the word tells them apart.
  return in_flight ? JobState{"running", "pend"} : JobState{"pending", "pend"};
}

// The test is whether a code is present, not its value: exit code 0 prints "0", and only a missing
// code prints "-".
std::string exit_text(const VerifyOutcome& outcome) {
  return outcome.exit_code ? std::to_string(*outcome.exit_code) : "-";
}

// The pointers refer into `run.results`, so they hold only while the run is alive and that vector
// is unchanged. Result order is kept, which gives the table and the output sections below it the
// same order.
std::vector<const OrchJobResult*> acceptance_results(const OrchRun& run) {
  std::vector<const OrchJobResult*> out;
  for (const auto& result : run.results) {
    if (result.verify) out.push_back(&result);
  }
  return out;
}

// Counts recorded results, failed ones included: three results for five jobs give "3/5 jobs" even
// if one of the three failed.
std::string count_line(const OrchRun& run) {
  return std::to_string(run.results.size()) + "/" + std::to_string(run.jobs.size()) + " jobs";
}

}  // namespace

// Works in one pass over the source, so the ampersand of an inserted entity is not escaped again:
// `a<b&c` becomes `a&lt;b&amp;c`. Bytes of multi-byte UTF-8 characters match none of the cases and
// pass through unchanged. Both quote marks are covered, so the result also fits inside a quoted
// attribute.
std::string escape_html(std::string_view text) {
  std::string out;
  // A lower bound only; the string grows further when entities are inserted.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Collects the report as a list of pieces and joins them with line feeds at the end. A piece may
// itself hold several lines, such as a job's output.
std::string render_orchestration_run_markdown(const OrchRun& run) {
  const std::string status(orch_status_text(run.status));
  std::vector<std::string> lines = {
      "# Orchestration \u00b7 " + run.display_name,
      "- id: `" + run.id + "`",
      "- template: `" + run.template_id + "`",
      "- status: **" + status + "**",
      "- target: " + run.target,
      "- workspace: " + run.workspace_path,
      "- progress: " + count_line(run) + " \u00b7 budget " + std::to_string(run.budget_spent) +
          "/" + std::to_string(run.budget_total),
      "",
      "## Jobs",
  };
  for (const auto& job : run.jobs) {
    lines.push_back("- [" + std::string(job_state(run, job).word) + "] **" + job.label + "** (" +
                    job.phase + ") \u00b7 " + job.subagent);
  }
  const auto accepted = acceptance_results(run);
  if (!accepted.empty()) {
    // The leading empty string ends the job list with a blank line before the next heading.
    lines.insert(lines.end(), {"", "## Acceptance", "| job | command | exit | verdict |",
                               "|---|---|---|---|"});
    for (const auto* result : accepted) {
      lines.push_back("| " + result->label + " | `" + result->verify->command + "` | " +
                      exit_text(*result->verify) + " | " +
                      (result->verify->passed ? "pass" : "FAIL") + " |");
    }
    // A second pass, so the output blocks come after the finished table instead of breaking up its
    // rows. Passed checks show no output here.
    for (const auto* result : accepted) {
      if (result->verify->passed) continue;
      lines.insert(lines.end(), {"", "### " + result->label + " acceptance output", "```",
                                 result->verify->output_tail, "```"});
    }
  }
  lines.insert(lines.end(), {"", "## Journal"});
  for (const auto& result : run.results) {
    // The trailing empty piece keeps a blank line between one entry's output and the next heading.
    lines.insert(lines.end(), {"### " + result.label + " \u2014 " + (result.success ? "ok" : "fail"),
                               result.output, ""});
  }
  return text::join(lines, "\n");
}

// Text taken from the run goes through escape_html. The pill words, class names, counts and exit
// texts are added as they are, because they come from literals or from numbers.
std::string render_orchestration_run_html(const OrchRun& run) {
  // Escaped once here and used in both the title and the subtitle; escaping it again there would
  // show the entities as text.
  const std::string status = escape_html(orch_status_text(run.status));
  std::string page = "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
  page += "<title>" + escape_html(run.display_name) + " \u00b7 " + status + "</title>\n";
  page += "<style>" + std::string(kStyle) + "</style></head><body><div class=\"wrap\">\n";
  page += "<h1>" + escape_html(run.display_name) + "</h1>\n<div class=\"sub\">run <code>" +
          escape_html(run.id) + "</code> \u00b7 template <code>" + escape_html(run.template_id) +
          "</code> \u00b7 status <b>" + status + "</b> \u00b7 " + count_line(run) + "</div>\n";
  page += "<h2>Jobs</h2>\n<table>\n<tr><th>job</th><th>phase</th><th>agent</th><th>verdict</th></tr>\n";
  for (const auto& job : run.jobs) {
    const JobState state = job_state(run, job);
    page += "<tr><td>" + escape_html(job.label) + "</td><td>" + escape_html(job.phase) +
            "</td><td>" + escape_html(job.subagent) + "</td><td><span class=\"pill " +
            std::string(state.pill) + "\">" + std::string(state.word) + "</span></td></tr>\n";
  }
  page += "</table>\n";
  const auto accepted = acceptance_results(run);
  if (!accepted.empty()) {
    page +=
        "<h2>Acceptance</h2>\n<table>\n<tr><th>job</th><th>command</th><th>exit</th><th>verdict</th></tr>\n";
    for (const auto* result : accepted) {
      const bool passed = result->verify->passed;
      // The chosen literal closes the class attribute as well as giving the visible word, so a
      // passed check becomes `<span class="pill pass">pass</span>`. Keep the escaped quote and
      // bracket in both literals.
      page += "<tr><td>" + escape_html(result->label) + "</td><td><code>" +
              escape_html(result->verify->command) + "</code></td><td>" +
              exit_text(*result->verify) + "</td><td><span class=\"pill " +
              (passed ? "pass\">pass" : "fail\">FAIL") + "</span></td></tr>\n";
    }
    page += "</table>\n";
    for (const auto* result : accepted) {
      if (result->verify->passed) continue;
      // Inside `pre` the line breaks of the output survive, so escaping is the only change it
      // needs.
      page += "<h3>" + escape_html(result->label) + " acceptance output</h3>\n<pre>" +
              escape_html(result->verify->output_tail) + "</pre>\n";
    }
  }
  page += "<h2>Journal</h2>\n";
  for (const auto& result : run.results) {
    page += "<h3>" + escape_html(result.label) + " \u2014 " + (result.success ? "ok" : "fail") +
            "</h3>\n<pre>" + escape_html(result.output) + "</pre>\n";
  }
  page +=
      "<p class=\"note\" style=\"margin-top:30px\">Generated by zelk orchestration from the run "
      "record. Verdicts come from real command exit codes.</p>\n";
  page += "</div></body></html>\n";
  return page;
}

}  // namespace zelk::orchestration
