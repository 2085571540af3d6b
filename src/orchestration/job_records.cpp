/*
 * Converts job specs, results and acceptance outcomes to JSON values and back from JSON text. The
 * writers build objects with a fixed set of keys, while the readers describe each struct as a
 * table of named fields and let the text parser drive it. A field's position in that table matters
 * as well as its name, because a record can also arrive as an array. Results nest outcomes in both
 * directions, and the list readers build on the readers for single records.
 */
#include "orchestration/job_records.h"

#include <nlohmann/json.hpp>

#include "json/optional_value.h"
#include "json/text_parser.h"

namespace zelk::orchestration {
namespace {

using Json = nlohmann::json;
using json::opt_text_field;
using json::TextRecord;
using json::TextValue;

}  // namespace

// Key order in the code has no effect on the output, as nlohmann::json keeps object keys sorted. A
// new field needs an entry here and in read_orch_job_spec, or it is lost when a run is written and
// read again.
Json write_orch_job_spec(const OrchJobSpec& job) {
  Json out = Json::object();
  out["id"] = job.id;
  out["phase"] = job.phase;
  out["label"] = job.label;
  out["subagent"] = job.subagent;
  out["prompt"] = job.prompt;
  out["depends_on"] = job.depends_on;
  out["prefer_official_host"] = job.prefer_official_host;
  // An absent optional is written as null, so the key is there either way.
  out["verify"] = zelk::json::from_optional(job.verify);
  out["verify_cwd"] = zelk::json::from_optional(job.verify_cwd);
  return out;
}

Json write_verify_outcome(const VerifyOutcome& outcome) {
  Json out = Json::object();
  out["command"] = outcome.command;
  out["exit_code"] = zelk::json::from_optional(outcome.exit_code);
  out["passed"] = outcome.passed;
  out["output_tail"] = outcome.output_tail;
  return out;
}

Json write_orch_job_result(const OrchJobResult& result) {
  Json out = Json::object();
  out["job_id"] = result.job_id;
  out["phase"] = result.phase;
  out["label"] = result.label;
  out["success"] = result.success;
  out["output"] = result.output;
  out["duration_ms"] = result.duration_ms;
  out["error"] = zelk::json::from_optional(result.error);
  // Null stands for a job without an acceptance outcome; the reader turns it back into an empty
  // optional.
  out["verify"] = result.verify ? write_verify_outcome(*result.verify) : Json(nullptr);
  out["finished_at"] = result.finished_at;
  return out;
}

// The first five fields are required. The rest have a fallback for when they are missing: no
// dependencies, prefer_official_host true, and no acceptance command or folder. The closing 5 is
// the least number of values in the array form, so it must stay equal to the count of required
// leading fields.
bool read_orch_job_spec(TextValue& value, OrchJobSpec& j) {
  // Starts from a fresh spec so that nothing from an earlier use of the same object shows through.
  j = OrchJobSpec{};
  const TextRecord record{
      "struct OrchJobSpec",
      {
          {"id", [&](TextValue& v) { return v.text(j.id); }},
          {"phase", [&](TextValue& v) { return v.text(j.phase); }},
          {"label", [&](TextValue& v) { return v.text(j.label); }},
          {"subagent", [&](TextValue& v) { return v.text(j.subagent); }},
          {"prompt", [&](TextValue& v) { return v.text(j.prompt); }},
          {"depends_on", [&](TextValue& v) { return v.text_list(j.depends_on); },
           [&] { j.depends_on.clear(); }},
          {"prefer_official_host", [&](TextValue& v) { return v.boolean(j.prefer_official_host); },
           [&] { j.prefer_official_host = true; }},
          opt_text_field("verify", j.verify),
          opt_text_field("verify_cwd", j.verify_cwd),
      },
      5};
  // The field functions hold references to the spec, so the table is used up within this call.
  return value.record(record);
}

// exit_code may be a number, null or missing, and the last two both give an empty optional. That
// is how an outcome of a command that timed out or did not start survives being written and read.
bool read_verify_outcome(TextValue& value, VerifyOutcome& o) {
  o = VerifyOutcome{};
  const TextRecord record{"struct VerifyOutcome",
                          {
                              {"command", [&](TextValue& v) { return v.text(o.command); }},
                              {"exit_code",
                               [&](TextValue& v) {
                                 return v.nullable(
                                     [&](TextValue& inner) {
                                       // Read into a local first, so the optional is set only
                                       // after a number was read in full.
                                       std::int32_t code = 0;
                                       if (!inner.i32(code)) return false;
                                       o.exit_code = code;
                                       return true;
                                     },
                                     [&] { o.exit_code.reset(); });
                               },
                               [&] { o.exit_code.reset(); }},
                              {"passed", [&](TextValue& v) { return v.boolean(o.passed); }},
                              {"output_tail", [&](TextValue& v) { return v.text(o.output_tail); }},
                          }};
  // The array form needs all four values: the record's default minimum.
  return value.record(record);
}

// Takes the same fields that write_orch_job_result writes. error and verify may be null or
// missing; the others have no fallback. In the array form the values come in the order of this
// table, so entries must not be reordered.
bool read_orch_job_result(TextValue& value, OrchJobResult& r) {
  r = OrchJobResult{};
  const TextRecord record{"struct OrchJobResult",
                          {
                              {"job_id", [&](TextValue& v) { return v.text(r.job_id); }},
                              {"phase", [&](TextValue& v) { return v.text(r.phase); }},
                              {"label", [&](TextValue& v) { return v.text(r.label); }},
                              {"success", [&](TextValue& v) { return v.boolean(r.success); }},
                              {"output", [&](TextValue& v) { return v.text(r.output); }},
                              {"duration_ms", [&](TextValue& v) { return v.u64(r.duration_ms); }},
                              opt_text_field("error", r.error),
                              {"verify",
                               [&](TextValue& v) {
                                 return v.nullable(
                                     [&](TextValue& inner) {
                                       // The nested outcome is read completely before it is moved
                                       // in; a bad one fails the whole result instead of leaving
                                       // half an outcome behind.
                                       VerifyOutcome outcome;
                                       if (!read_verify_outcome(inner, outcome)) return false;
                                       r.verify = std::move(outcome);
                                       return true;
                                     },
                                     [&] { r.verify.reset(); });
                               },
                               [&] { r.verify.reset(); }},
                              {"finished_at", [&](TextValue& v) { return v.text(r.finished_at); }},
                          }};
  return value.record(record);
}

// All or nothing: the specs collect in a local list, and the first bad element ends the read with
// false.
bool read_orch_job_specs(TextValue& value, std::vector<OrchJobSpec>& out) {
  std::vector<OrchJobSpec> jobs;
  const bool read = value.list([&](TextValue& element) {
    OrchJobSpec job;
    if (!read_orch_job_spec(element, job)) return false;
    jobs.push_back(std::move(job));
    return true;
  });
  // The caller's list is replaced, not appended to, and keeps its old content when the read fails.
  if (read) out = std::move(jobs);
  return read;
}

// Follows the same rule as the list of specs: one unreadable result rejects the list and leaves
// the caller's results as they were.
bool read_orch_job_results(TextValue& value, std::vector<OrchJobResult>& out) {
  std::vector<OrchJobResult> results;
  const bool read = value.list([&](TextValue& element) {
    OrchJobResult result;
    if (!read_orch_job_result(element, result)) return false;
    results.push_back(std::move(result));
    return true;
  });
  if (read) out = std::move(results);
  return read;
}

// Takes an already parsed value, writes it out as compact text and reads that text again, so the
// field rules live in read_verify_outcome alone. Parse errors come back as text.
std::expected<VerifyOutcome, std::string> verify_outcome_from_value(nlohmann::json value) {
  // Numbers, strings, booleans and null are turned away here with one fixed message, before any
  // text is produced.
  if (!value.is_object() && !value.is_array())
    return std::unexpected("invalid type: expected struct VerifyOutcome");
  // One reader for both forms: the value's own text goes through the text reader.
  VerifyOutcome outcome;
  if (auto error = json::read_value_text(json::dump_compact(value), [&](TextValue& v) {
        return read_verify_outcome(v, outcome);
      })) {
    // A value of the right form can still fail here, for example an object whose "passed" is a
    // string.
    return std::unexpected(error->to_string());
  }
  return outcome;
}

}  // namespace zelk::orchestration
