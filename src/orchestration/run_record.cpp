/*
 * Converts runs between OrchRun and the JSON of the runs file. Writing builds one object per run
 * and wraps the list in an outer object; reading goes through a record description that ties each
 * key to the field it fills. The two sides are kept in step by hand, so a new field needs a line
 * in both the reader and the writer. Status texts come from a single table used in both
 * directions.
 */
#include "orchestration/run_record.h"

#include <array>
#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "text/rfc3339.h"

namespace zelk::orchestration {
namespace {

using Json = nlohmann::json;
using json::TextRecord;
using json::TextValue;

// Indexed by the numeric value of OrchStatus, so the order must match the enumerators. These texts
// are also what the runs file stores: changing one makes files written with the old text fail to
// read.
constexpr std::array<std::string_view, 5> kStatusTexts = {"pending", "running", "completed",
                                                          "failed", "cancelled"};

// The runs file's format sets its own limit, one level under the host's limit for JSON from
// outside: the outermost object is the first level, and a 128th fails.
constexpr std::size_t kRunsFileMaxNesting = json::kMaxNesting - 1;

// Starts from a fresh run, so nothing of an earlier value in `run` is left behind. Four fields,
// conversation_id, in_flight_job_ids, chain_remaining and summary, have a second callback that
// sets them to empty. On false the run may be partly filled, and the caller must drop it.
bool read_orch_run(TextValue& value, OrchRun& run) {
  run = OrchRun{};
  const TextRecord record{
      "struct OrchRun",
      {
          {"id", [&](TextValue& v) { return v.text(run.id); }},
          {"display_name", [&](TextValue& v) { return v.text(run.display_name); }},
          {"template_id", [&](TextValue& v) { return v.text(run.template_id); }},
          {"conversation_id", [&](TextValue& v) { return v.opt_text(run.conversation_id); },
           [&] { run.conversation_id.reset(); }},
          {"workspace_path", [&](TextValue& v) { return v.text(run.workspace_path); }},
          {"target", [&](TextValue& v) { return v.text(run.target); }},
          {"status",
           [&](TextValue& v) {
             std::size_t index = 0;
             // The index found in the table is the enumerator's value, so "completed", at index 2,
             // becomes OrchStatus::Completed.
             if (!v.variant(kStatusTexts, index)) return false;
             run.status = static_cast<OrchStatus>(index);
             return true;
           }},
          {"phases", [&](TextValue& v) { return v.text_list(run.phases); }},
          {"current_phase", [&](TextValue& v) { return v.text(run.current_phase); }},
          {"budget_total", [&](TextValue& v) { return v.u32(run.budget_total); }},
          {"budget_spent", [&](TextValue& v) { return v.u32(run.budget_spent); }},
          {"max_concurrent", [&](TextValue& v) { return v.u32(run.max_concurrent); }},
          {"jobs", [&](TextValue& v) { return read_orch_job_specs(v, run.jobs); }},
          {"results", [&](TextValue& v) { return read_orch_job_results(v, run.results); }},
          {"in_flight_job_ids", [&](TextValue& v) { return v.text_list(run.in_flight_job_ids); },
           [&] { run.in_flight_job_ids.clear(); }},
          {"chain_remaining", [&](TextValue& v) { return v.text_list(run.chain_remaining); },
           [&] { run.chain_remaining.clear(); }},
          {"summary", [&](TextValue& v) { return v.text(run.summary); },
           [&] { run.summary.clear(); }},
          {"created_at", [&](TextValue& v) { return v.text(run.created_at); }},
          {"updated_at", [&](TextValue& v) { return v.text(run.updated_at); }},
      }};
  return value.record(record);
}

}  // namespace

// The status must be one of the declared enumerators, as the table is indexed without a range
// check. The view points at static text and stays valid.
std::string_view orch_status_text(OrchStatus status) {
  return kStatusTexts[static_cast<std::size_t>(status)];
}

Json write_orch_status(OrchStatus status) {
  return Json(std::string(orch_status_text(status)));
}

// Writes the same keys that read_orch_run names. nlohmann::json keeps object keys sorted, so the
// order of the assignments below does not show in the output.
Json write_orch_run(const OrchRun& run) {
  Json jobs = Json::array();
  for (const auto& job : run.jobs) jobs.push_back(write_orch_job_spec(job));
  Json results = Json::array();
  for (const auto& result : run.results) results.push_back(write_orch_job_result(result));
  Json out = Json::object();
  out["id"] = run.id;
  out["display_name"] = run.display_name;
  out["template_id"] = run.template_id;
  // The key is written even without a conversation, with null as its value.
  out["conversation_id"] = run.conversation_id ? Json(*run.conversation_id) : Json(nullptr);
  out["workspace_path"] = run.workspace_path;
  out["target"] = run.target;
  out["status"] = write_orch_status(run.status);
  out["phases"] = run.phases;
  out["current_phase"] = run.current_phase;
  out["budget_total"] = run.budget_total;
  out["budget_spent"] = run.budget_spent;
  out["max_concurrent"] = run.max_concurrent;
  out["jobs"] = std::move(jobs);
  out["results"] = std::move(results);
  out["in_flight_job_ids"] = run.in_flight_job_ids;
  out["chain_remaining"] = run.chain_remaining;
  out["summary"] = run.summary;
  out["created_at"] = run.created_at;
  out["updated_at"] = run.updated_at;
  return out;
}

// The array follows the order of `runs`. Loading rebuilds the store's order from it, so callers
// pass the runs oldest first.
std::string runs_file_text(const std::vector<const OrchRun*>& runs) {
  Json list = Json::array();
  for (const OrchRun* run : runs) list.push_back(write_orch_run(*run));
  // The nested braces make one key and value pair, which nlohmann turns into an object rather than
  // an array.
  return json::dump_pretty(Json{{"runs", std::move(list)}});
}

std::expected<std::vector<OrchRun>, std::string> parse_runs_file(std::string_view text) {
  std::vector<OrchRun> runs;
  const TextRecord file{"struct File", {{"runs", [&](TextValue& v) {
                                           // Runs gather in a local list and move to `runs` only
                                           // once the whole list has been read, so a fault in the
                                           // third run does not leave the first two behind.
                                           std::vector<OrchRun> read;
                                           const bool ok = v.list([&](TextValue& element) {
                                             OrchRun run;
                                             if (!read_orch_run(element, run)) return false;
                                             read.push_back(std::move(run));
                                             return true;
                                           });
                                           if (ok) runs = std::move(read);
                                           return ok;
                                         }}}};
  // An engaged result means a fault, the reverse of the bool callbacks above.
  if (auto error = json::read_record_text(text, file, {.max_depth = kRunsFileMaxNesting})) {
    return std::unexpected(error->to_string());
  }
  return runs;
}

// Made with one suffix and fraction rule for all records, which latest_orchestration_run relies on
// when it compares these times as plain text.
std::string now_rfc3339() {
  return text::format_rfc3339(text::now_utc(), text::FractionDigits::Auto,
                              text::UtcSuffix::PlusZero);
}

}  // namespace zelk::orchestration
