// The runs file: one writer with every key in sorted order, one strict reader that takes the
// whole file or nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orch_fixture.h"
#include "orchestration/run_record.h"

namespace zelk::orchestration::testing {
namespace {

using Json = nlohmann::json;

// A stored run as text, with `edit` applied to its object first.
std::string file_with(const std::function<void(Json&)>& edit) {
  // The base run holds one job and one result, so an edit can reach both jobs[0] and results[0].
  // Editing the JSON after the writer has run lets a test store shapes an OrchRun cannot hold,
  // such as a missing key or a quoted counter.
  OrchRun run = run_of("r1", {job_of("j1", "scan")});
  run.results.push_back(result_of(run.jobs[0], true));
  Json object = write_orch_run(run);
  edit(object);
  return Json{{"runs", Json::array({object})}}.dump();
}

TEST(RunsFile, WrittenWithEveryKeySortedAndReadBack) {
  OrchRun run = run_of("r1", {job_of("j1", "scan"), job_of("j2", "report", {"scan"})});
  run.results.push_back(result_of(run.jobs[0], false));
  // The outcome is filled in so that the nested verify object and its four keys appear in the
  // text; -1 also takes a negative exit code through the round trip.
  run.results[0].verify = VerifyOutcome{"make test", -1, false, "boom"};
  const std::string text = runs_file_text({&run});

  // Each search starts where the last key was found, so a key that stands before its turn is not
  // found and fails. The quotes and colon keep "id" from matching inside "job_id". Other keys are
  // passed over, so this proves the order of the listed keys, not that there are no more.
  auto order = [&](std::initializer_list<const char*> keys) {
    std::size_t at = 0;
    for (const char* key : keys) {
      const std::size_t found = text.find(std::string("\"") + key + "\":", at);
      ASSERT_NE(found, std::string::npos) << key;
      at = found;
    }
  };
  // The list follows the nesting: after "jobs" come the keys of the first job, then
  // "max_concurrent" returns to the run and the search passes over the second job. "results" goes
  // down the same way, with the outcome's keys after its "verify", until "status" returns to the
  // run.
  order({"runs", "budget_spent", "budget_total", "chain_remaining", "conversation_id",
         "created_at", "current_phase", "display_name", "id", "in_flight_job_ids", "jobs",
         "depends_on", "id", "label", "phase", "prefer_official_host", "prompt", "subagent",
         "verify", "verify_cwd", "max_concurrent", "phases", "results", "duration_ms", "error",
         "finished_at", "job_id", "label", "output", "phase", "success", "verify", "command",
         "exit_code", "output_tail", "passed", "status", "summary", "target", "template_id",
         "updated_at", "workspace_path"});
  EXPECT_TRUE(text.starts_with("{\n  \"runs\": [\n    {")) << text.substr(0, 40);
  EXPECT_FALSE(text.ends_with("\n"));

  auto back = parse_runs_file(text);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 1u);
  // Writing the run just read must give the same bytes, which checks every written field without
  // comparing them one by one.
  EXPECT_EQ(runs_file_text({&back->front()}), text);
  EXPECT_EQ(runs_file_text({}), "{\n  \"runs\": []\n}");
}

TEST(RunsFile, FourKeysMayBeMissingAndReadWithTheirDefaults) {
  auto read = parse_runs_file(file_with([](Json& run) {
    for (const char* key : {"conversation_id", "in_flight_job_ids", "chain_remaining", "summary"})
      run.erase(key);
    run["status"] = "pending";
    // An unknown key is skipped with its whole nested value, and writing the run again drops it.
    run["unknown"] = {{"nested", Json::array({1, nullptr})}};
    run["jobs"][0].erase("depends_on");
    run["jobs"][0].erase("prefer_official_host");
    // This spelling counts as one more unknown key: it does not fill depends_on, which stays empty
    // below.
    run["jobs"][0]["dependsOn"] = {"other"};
  }));
  ASSERT_TRUE(read) << read.error();
  const OrchRun& run = read->front();
  EXPECT_FALSE(run.conversation_id);
  EXPECT_TRUE(run.in_flight_job_ids.empty());
  EXPECT_EQ(run.summary, "");
  EXPECT_EQ(run.status, OrchStatus::Pending);
  EXPECT_TRUE(run.jobs[0].depends_on.empty());
  EXPECT_TRUE(run.jobs[0].prefer_official_host);
  const Json written = write_orch_run(run);
  // Keys that were absent come back written out, as null or an empty array, so a rewritten file no
  // longer relies on the defaults.
  EXPECT_EQ(written["conversation_id"], nullptr);
  EXPECT_EQ(written["chain_remaining"], Json::array());
  EXPECT_FALSE(written.contains("unknown"));
  EXPECT_EQ(written["status"], "pending");
}

TEST(RunsFile, AnyFaultRefusesTheWholeFile) {
  // Each edit makes one fault in a fresh valid file, so a refusal can come from nothing else.
  // 4294967296 is 2^32, one more than a 32-bit unsigned counter holds, and 8.0 is dumped with its
  // fraction, so it is refused although its value is whole.
  const std::vector<std::pair<const char*, std::function<void(Json&)>>> faults = {
      {"required key missing", [](Json& r) { r.erase("results"); }},
      {"current_phase missing", [](Json& r) { r.erase("current_phase"); }},
      {"status in capitals", [](Json& r) { r["status"] = "Running"; }},
      {"cancelled with one l", [](Json& r) { r["status"] = "canceled"; }},
      {"counter too large", [](Json& r) { r["budget_total"] = 4294967296ull; }},
      {"negative counter", [](Json& r) { r["budget_total"] = -1; }},
      {"counter with fraction", [](Json& r) { r["budget_total"] = 8.0; }},
      {"quoted counter", [](Json& r) { r["budget_total"] = "8"; }},
      {"summary null", [](Json& r) { r["summary"] = nullptr; }},
      {"in-flight null", [](Json& r) { r["in_flight_job_ids"] = nullptr; }},
      {"job without prompt", [](Json& r) { r["jobs"][0].erase("prompt"); }},
      {"prefer_official_host null", [](Json& r) { r["jobs"][0]["prefer_official_host"] = nullptr; }},
      {"depends_on null", [](Json& r) { r["jobs"][0]["depends_on"] = nullptr; }},
      {"result without finished_at", [](Json& r) { r["results"][0].erase("finished_at"); }},
      {"duration negative", [](Json& r) { r["results"][0]["duration_ms"] = -1; }},
      {"duration fraction", [](Json& r) { r["results"][0]["duration_ms"] = 1.5; }},
      {"exit code too large",
       [](Json& r) {
         // 2147483648 is 2^31, one more than a 32-bit signed int holds. The other three keys are
         // valid, which leaves the exit code as the only fault.
         r["results"][0]["verify"] = {{"command", "c"}, {"exit_code", 2147483648ll},
                                      {"passed", false}, {"output_tail", ""}};
       }},
      {"exit code with fraction",
       [](Json& r) {
         r["results"][0]["verify"] = {{"command", "c"}, {"exit_code", 3.0},
                                      {"passed", false}, {"output_tail", ""}};
       }},
      {"outcome array of three",
       [](Json& r) { r["results"][0]["verify"] = Json::array({"c", nullptr, false}); }},
      {"job array of four", [](Json& r) { r["jobs"][0] = Json::array({"a", "b", "c", "d"}); }},
      {"job array of ten",
       [](Json& r) {
         // A job has nine fields, so the tenth element is one too many. Four elements are too few;
         // the next test shows that five are enough.
         r["jobs"][0] = Json::array({"a", "b", "c", "d", "e", Json::array(), true, nullptr,
                                     nullptr, "extra"});
       }},
  };
  for (const auto& [what, edit] : faults) {
    EXPECT_FALSE(parse_runs_file(file_with(edit))) << what;
  }
}

TEST(RunsFile, ReaderTakesArrayFormsNullsAndBlanksButNothingElse) {
  auto read = parse_runs_file(file_with([](Json& r) {
    r["conversation_id"] = nullptr;
    // The largest value a 32-bit unsigned counter holds, one below the value refused above.
    r["budget_total"] = 4294967295ull;
    // The shortest accepted array form of a job: the four fields after these five take their
    // defaults, so prefer_official_host reads as true and verify as unset.
    r["jobs"][0] = Json::array({"j1", "P", "scan", "Explore", "go"});
    // The elements go by position, with the exit code second, and null there means that there is
    // none.
    r["results"][0]["verify"] = Json::array({"make", nullptr, false, "tail"});
    r["results"][0]["error"] = nullptr;
  }) + "\n\n \t");
  ASSERT_TRUE(read) << read.error();
  const OrchRun& run = read->front();
  EXPECT_FALSE(run.conversation_id);
  EXPECT_EQ(run.budget_total, 4294967295u);
  EXPECT_TRUE(run.jobs[0].prefer_official_host);
  EXPECT_FALSE(run.jobs[0].verify);
  ASSERT_TRUE(run.results[0].verify);
  EXPECT_FALSE(run.results[0].verify->exit_code);
  EXPECT_EQ(write_orch_job_result(run.results[0])["verify"]["exit_code"], nullptr);

  const std::string good = file_with([](Json&) {});
  // Blanks after the file's value are accepted, as above, but a second value is not, nor is a byte
  // order mark ahead of the first.
  EXPECT_FALSE(parse_runs_file(good + "{}"));
  EXPECT_FALSE(parse_runs_file("\xEF\xBB\xBF" + good));
  // One key twice in a run, even with the same value.
  std::string twice = good;
  // The key is doubled in the text because a Json object keeps only one value for each key.
  twice.insert(twice.find("\"target\""), "\"target\":\"target\",");
  EXPECT_FALSE(parse_runs_file(twice));
  // The file's array form holds its one value.
  EXPECT_TRUE(parse_runs_file("[" + Json::parse(good)["runs"].dump() + "]"));
}

TEST(RunsFile, NestingStopsAtTheHundredTwentySeventhLevel) {
  // The file object is level 1, its runs array 2, a run 3: a skipped value adds the rest.
  auto nested = [](int levels) {
    // The brackets balance, so only depth can refuse the text. With 126 arrays the deepest is at
    // level 127, which still passes; with 127 it is at level 128.
    return R"({"runs":[],"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_TRUE(parse_runs_file(nested(126)));
  EXPECT_FALSE(parse_runs_file(nested(127)));
}

TEST(VerifyOutcomeValue, ObjectOrFourElementArrayOnly) {
  auto object = verify_outcome_from_value(write_verify_outcome({"make", 0, true, "ok"}));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->exit_code, 0);
  EXPECT_TRUE(object->passed);
  // A missing exit_code reads as no code, while the array form needs all four elements, as the
  // three-element case below shows.
  auto no_code = verify_outcome_from_value({{"command", "c"}, {"passed", false}, {"output_tail", ""}});
  ASSERT_TRUE(no_code);
  EXPECT_FALSE(no_code->exit_code);
  EXPECT_TRUE(verify_outcome_from_value(Json::array({"c", -1, false, "t"})));
  EXPECT_FALSE(verify_outcome_from_value(Json::array({"c", -1, false})));
  EXPECT_FALSE(verify_outcome_from_value("text"));
  EXPECT_FALSE(verify_outcome_from_value({{"command", "c"}, {"passed", "no"}, {"output_tail", ""}}));
}

}  // namespace
}  // namespace zelk::orchestration::testing
