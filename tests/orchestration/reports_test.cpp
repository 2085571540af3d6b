// Run reports: the Markdown report line by line, and the HTML page with every text escaped.
#include "orchestration/reports.h"

#include <gtest/gtest.h>

#include "orch_fixture.h"

namespace zelk::orchestration::testing {
namespace {

TEST(Reports, EmptyRunGivesTheHeaderAndEmptySections) {
  // With no jobs the Jobs and Journal headings remain, while an acceptance section appears only
  // once a result carries a verify outcome.
  OrchRun run = run_of("r");
  EXPECT_EQ(render_orchestration_run_markdown(run),
            "# Orchestration \u00b7 Pack \u00b7 target\n- id: `r`\n- template: `pack`\n"
            "- status: **running**\n- target: target\n- workspace: /w\n"
            "- progress: 0/0 jobs \u00b7 budget 0/6\n\n## Jobs\n\n## Journal");
  const std::string page = render_orchestration_run_html(run);
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                               "<title>Pack \u00b7 target \u00b7 running</title>\n<style>body{"));
  EXPECT_NE(page.find("<tr><th>job</th><th>phase</th><th>agent</th><th>verdict</th></tr>\n</table>\n"
                      "<h2>Journal</h2>\n<p class=\"note\""),
            std::string::npos);
  EXPECT_EQ(page.find("Acceptance"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</div></body></html>\n"));
  // Seven is the length of the opening tag, so the difference counts only the stylesheet's bytes.
  // Any edit to the stylesheet changes this number.
  const auto style_start = page.find("<style>") + 7;
  EXPECT_EQ(page.find("</style>") - style_start, 1037u);
}

TEST(Reports, JobStatesAcceptanceAndJournal) {
  // The four jobs end up in four different states: done, fail, running and pending.
  OrchRun run = run_of("r", {job_of("a", "scan"), job_of("b", "auth"), job_of("c", "report"),
                             job_of("d", "extra")});
  run.status = OrchStatus::Cancelled;
  // Job a is in flight and also has a result; the result wins and it shows as done.
  run.in_flight_job_ids = {"a", "c"};
  run.results.push_back(result_of(run.jobs[0], true, "first"));
  run.results.back().verify = VerifyOutcome{"make", 0, true, "ok"};
  run.results.push_back(result_of(run.jobs[1], false, "second"));
  // A missing exit code is written as "-" in the tables.
  run.results.back().verify = VerifyOutcome{"sh -c 'exit 1'", std::nullopt, false, "(timed out)\nx"};
  // A second result for job a leaves its job line at done, from the first one, but gets its own
  // journal entry. Progress counts results, not distinct jobs, hence 4/4 while two jobs have none.
  run.results.push_back(result_of(run.jobs[0], false, "later"));
  // This result belongs to no job of the run. It is absent from the job list yet appears in the
  // acceptance table and the journal.
  OrchJobResult stray = result_of(job_of("zz", "stray"), true, "```\nfenced");
  // The verdict follows the `passed` flag and not the exit code, so -3 still reads as pass.
  stray.verify = VerifyOutcome{"t", -3, true, ""};
  run.results.push_back(stray);

  const std::string md = render_orchestration_run_markdown(run);
  EXPECT_NE(md.find("- status: **cancelled**"), std::string::npos);
  EXPECT_NE(md.find("- progress: 4/4 jobs"), std::string::npos);
  EXPECT_NE(md.find("## Jobs\n- [done] **scan** (P) \u00b7 Explore\n- [fail] **auth** (P) \u00b7 "
                    "Explore\n- [running] **report** (P) \u00b7 Explore\n- [pending] **extra**"),
            std::string::npos);
  // Only the failed command gets an output block below the table; the two that passed have just
  // their rows.
  EXPECT_NE(md.find("\n\n## Acceptance\n| job | command | exit | verdict |\n|---|---|---|---|\n"
                    "| scan | `make` | 0 | pass |\n| auth | `sh -c 'exit 1'` | - | FAIL |\n"
                    "| stray | `t` | -3 | pass |\n\n### auth acceptance output\n```\n(timed out)\nx\n```\n"),
            std::string::npos);
  EXPECT_TRUE(md.ends_with("## Journal\n### scan \u2014 ok\nfirst\n\n### auth \u2014 fail\nsecond\n\n"
                           "### scan \u2014 fail\nlater\n\n### stray \u2014 ok\n```\nfenced\n"))
      << md;

  const std::string page = render_orchestration_run_html(run);
  EXPECT_NE(page.find("<tr><td>scan</td><td>P</td><td>Explore</td><td><span class=\"pill pass\">done</span>"),
            std::string::npos);
  // A running job has no pill style of its own and shares the one named `pend`.
  EXPECT_NE(page.find("<span class=\"pill pend\">running</span>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>auth</td><td><code>sh -c &#39;exit 1&#39;</code></td><td>-</td>"
                      "<td><span class=\"pill fail\">FAIL</span></td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<h3>auth acceptance output</h3>\n<pre>(timed out)\nx</pre>\n"), std::string::npos);
  EXPECT_NE(page.find("status <b>cancelled</b> \u00b7 4/4 jobs"), std::string::npos);
}

TEST(Reports, EveryTextOfTheRunIsEscapedInThePage) {
  // The label holds all five characters that HTML escaping replaces: both angle brackets, the
  // ampersand and both quotes.
  OrchRun run = run_of("<id>", {job_of("a", "<b>&\"'")});
  run.display_name = "<script>alert('x')</script>";
  run.results.push_back(result_of(run.jobs[0], true, "</pre><img src=x onerror=\"y\">"));
  const std::string page = render_orchestration_run_html(run);
  // The absence checks alone would also pass if the text were dropped, so the checks below look
  // for its escaped form.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;&amp;&quot;&#39;"), std::string::npos);
  // The Markdown report carries the name as it is; escaping belongs to the page only.
  EXPECT_NE(render_orchestration_run_markdown(run).find("<script>alert('x')</script>"),
            std::string::npos);
  // Newlines and characters outside ASCII pass through unchanged.
  EXPECT_EQ(escape_html("a\n\u00e9<"), "a\n\u00e9&lt;");
}

}  // namespace
}  // namespace zelk::orchestration::testing
