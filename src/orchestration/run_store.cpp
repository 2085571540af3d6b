/*
 * Keeps the runs in memory, moves them to and from disk, and works out which jobs of a run can
 * start. The store holds a map from id to run and a list of ids, oldest first; code that adds or
 * removes a run must update both. Loading parses the file, fills the store and then cancels runs
 * still marked running, while saving writes the whole store again. Functions that change a run do
 * not save it, so the caller must do so afterwards.
 */
#include "orchestration/run_store.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "orchestration/job_completion.h"
#include "runtime/files.h"
#include "runtime/logging.h"
#include "text/utf8.h"

namespace zelk::orchestration {
namespace fs = std::filesystem;

namespace {

// Begins with a line feed because it is appended to whatever summary the run already has.
constexpr std::string_view kDemotionNote =
    "\n[demoted running \u2192 cancelled on host restart; journal kept]";

// A free name beside the file: "runs-v1.json.unreadable-<n>".
fs::path aside_name(const fs::path& file) {
  for (int n = 1;; ++n) {
    fs::path candidate = file;
    candidate += ".unreadable-" + std::to_string(n);
    std::error_code ec;
    // A name counts as free only if the check itself succeeded; an error moves on to the next
    // number.
    if (!fs::exists(candidate, ec) && !ec) return candidate;
    // Ends the search when the checks keep failing or finding files: number 1001 is returned
    // whatever the check said.
    if (n > 1000) return candidate;
  }
}

// The runs of an unreadable file would be lost at the next save: keep the file under a new
// name before anything overwrites it.
void keep_unreadable_runs_file(const fs::path& file, std::string_view why) {
  const fs::path aside = aside_name(file);
  std::error_code ec;
  fs::rename(file, aside, ec);
  auto log = runtime::logger("zelk_host::orchestration");
  // A failed rename is only logged, and loading still goes on with an empty store.
  if (ec) {
    log->warn("runs file {} cannot be read ({}) and could not be kept aside: {}", file.string(),
              why, ec.message());
  } else {
    log->warn("runs file {} cannot be read ({}); kept as {}", file.string(), why, aside.string());
  }
}

// Accepts a prefix typed with or without dashes: for the id "1a2b3c4d-5e6f", both "1a2b3c4d-5e"
// and "1a2b3c4d5e" match.
bool starts_with_prefix(std::string_view id, std::string_view prefix) {
  if (id.starts_with(prefix)) return true;
  std::string dashless;
  std::copy_if(id.begin(), id.end(), std::back_inserter(dashless), [](char c) { return c != '-'; });
  return std::string_view(dashless).starts_with(prefix);
}

// An exact id wins, whatever its length. Otherwise the trimmed text is tried as a prefix and needs
// at least 4 bytes, so empty or very short input finds nothing. The result points into the store
// and holds only until the store changes.
const std::string* resolve_id(const OrchestrationRunStore& store, std::string_view id) {
  if (auto it = store.runs.find(std::string(id)); it != store.runs.end()) return &it->first;
  const std::string_view trimmed = text::trim_whitespace(id);
  if (trimmed.size() < 4) return nullptr;
  // The file order, so an ambiguous prefix finds the oldest run the same way every time.
  for (const auto& stored : store.order) {
    if (starts_with_prefix(stored, trimmed) && store.runs.contains(stored)) return &stored;
  }
  return nullptr;
}

}  // namespace

fs::path runs_file_path(const fs::path& data_dir) {
  return data_dir / "orchestration" / "runs-v1.json";
}

OrchestrationRunStore load_orchestration_runs(const fs::path& data_dir) {
  OrchestrationRunStore store;
  const fs::path file = runs_file_path(data_dir);
  std::error_code ec;
  // No file yet is a normal start, so it gives an empty store without a warning.
  if (!fs::exists(file, ec) || ec) return store;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buffer;
  // Streaming from an empty file buffer sets the fail bit, so a file of zero bytes is also put
  // aside as unreadable.
  if (!in || !(buffer << in.rdbuf())) {
    keep_unreadable_runs_file(file, "read failed");
    return store;
  }
  const std::string text = buffer.str();
  if (!text::is_valid_utf8(text)) {
    keep_unreadable_runs_file(file, "not UTF-8");
    return store;
  }
  auto runs = parse_runs_file(text);
  if (!runs) {
    keep_unreadable_runs_file(file, runs.error());
    return store;
  }
  for (auto& run : *runs) {
    // Two runs under one id: the later one stands, in the earlier one's place.
    if (!store.runs.contains(run.id)) store.order.push_back(run.id);
    // std::move is only a cast, so `run.id` is still intact when it is used as the key.
    store.runs[run.id] = std::move(run);
  }
  demote_running_orchestration_runs(store);
  return store;
}

// Meant for the time just after loading: a run saved as running is cancelled and its in-flight
// list emptied, while its results and spent budget stay. Runs in other states are untouched. All
// demoted runs get the same update time.
void demote_running_orchestration_runs(OrchestrationRunStore& store) {
  const std::string now = now_rfc3339();
  for (auto& [id, run] : store.runs) {
    if (run.status != OrchStatus::Running) continue;
    run.status = OrchStatus::Cancelled;
    run.in_flight_job_ids.clear();
    run.summary += kDemotionNote;
    run.updated_at = now;
  }
}

std::expected<void, std::string> save_orchestration_runs(const OrchestrationRunStore& store,
                                                         const fs::path& data_dir) {
  const fs::path file = runs_file_path(data_dir);
  // The directory must exist before the file can be written into it; if it cannot be made, nothing
  // is written.
  if (auto made = runtime::create_private_dirs(file.parent_path()); !made) {
    return std::unexpected(made.error());
  }
  return runtime::write_file_atomic(file, runs_file_text(runs_in_order(store)));
}

// A run with a known id replaces the old one in its place, and nothing is dropped. A new run goes
// to the end, then the oldest are removed until the limit holds: with max_runs 2 and runs a and b,
// adding c drops a.
void insert_orchestration_run(OrchestrationRunStore& store, OrchRun run) {
  if (auto it = store.runs.find(run.id); it != store.runs.end()) {
    it->second = std::move(run);
    return;
  }
  store.order.push_back(run.id);
  // The key needs its own copy, because the run holding the id is moved in the same call.
  std::string id = run.id;
  store.runs.emplace(std::move(id), std::move(run));
  while (store.order.size() > store.max_runs) {
    // The map entry goes first, since its key is read from the front of the order list.
    store.runs.erase(store.order.front());
    store.order.erase(store.order.begin());
  }
}

const OrchRun* find_orchestration_run(const OrchestrationRunStore& store, std::string_view id) {
  const std::string* found = resolve_id(store, id);
  // `at` cannot throw here: resolve_id returns only ids that are in the map.
  return found ? &store.runs.at(*found) : nullptr;
}

OrchRun* get_orchestration_run_mut(OrchestrationRunStore& store, std::string_view id) {
  const std::string* found = resolve_id(store, id);
  return found ? &store.runs.at(*found) : nullptr;
}

// Oldest first, and an id without a run is skipped. The pointers refer into the store, so use them
// before changing it.
std::vector<const OrchRun*> runs_in_order(const OrchestrationRunStore& store) {
  std::vector<const OrchRun*> out;
  for (const auto& id : store.order) {
    if (auto it = store.runs.find(id); it != store.runs.end()) out.push_back(&it->second);
  }
  return out;
}

std::vector<const OrchRun*> list_orchestration_runs(const OrchestrationRunStore& store) {
  auto out = runs_in_order(store);
  std::reverse(out.begin(), out.end());
  return out;
}

// Times are compared as text, which fits the format of now_rfc3339: "+" sorts before "." and the
// digits, so "05+00:00" comes before "05.5+00:00". The list is newest first and only a later time
// replaces the choice, so on a tie the run added last wins. An empty store gives null.
const OrchRun* latest_orchestration_run(const OrchestrationRunStore& store) {
  const OrchRun* latest = nullptr;
  for (const OrchRun* run : list_orchestration_runs(store)) {
    if (!latest || run->updated_at > latest->updated_at) latest = run;
  }
  return latest;
}

// For example "Review · 2/5 jobs · agents 3/8 · 1 in-flight"; the last part appears only when jobs
// are in flight.
std::string summarize_orchestration_run(const OrchRun& run) {
  std::string line = run.current_phase + " \u00b7 " + std::to_string(run.results.size()) + "/" +
                     std::to_string(run.jobs.size()) + " jobs \u00b7 agents " +
                     std::to_string(run.budget_spent) + "/" + std::to_string(run.budget_total);
  if (!run.in_flight_job_ids.empty()) {
    line += " \u00b7 " + std::to_string(run.in_flight_job_ids.size()) + " in-flight";
  }
  return line;
}

// Dependencies and finished work are matched by label, in-flight jobs and results by id. A job
// without dependencies passes the last check at once.
bool is_job_ready(const std::unordered_set<std::string>& finished_labels,
                  const std::unordered_set<std::string>& in_flight, const OrchRun& run,
                  const OrchJobSpec& job) {
  if (finished_labels.contains(job.label) || in_flight.contains(job.id)) return false;
  const bool has_result = std::any_of(run.results.begin(), run.results.end(),
                                      [&](const OrchJobResult& r) { return r.job_id == job.id; });
  if (has_result) return false;
  return std::all_of(job.depends_on.begin(), job.depends_on.end(),
                     [&](const std::string& label) { return finished_labels.contains(label); });
}

std::vector<const OrchJobSpec*> compute_ready_jobs(const OrchRun& run) {
  std::unordered_set<std::string> finished;
  // Every result counts as finished, failed ones included, so a failure also satisfies the jobs
  // that depend on it.
  for (const auto& result : run.results) finished.insert(result.label);
  const std::unordered_set<std::string> in_flight(run.in_flight_job_ids.begin(),
                                                  run.in_flight_job_ids.end());
  std::vector<const OrchJobSpec*> ready;
  for (const auto& job : run.jobs) {
    if (is_job_ready(finished, in_flight, run, job)) ready.push_back(&job);
  }
  return ready;
}

void cancel_orchestration_run(OrchRun& run) {
  run.status = OrchStatus::Cancelled;
  run.in_flight_job_ids.clear();
  run.updated_at = now_rfc3339();
}

// Successful results stay, so only the failed jobs and those still without a result can run. The
// failed results must go before the ready jobs are computed, or their jobs would still count as
// finished. The spent budget is not reset. With nothing ready, the current phase stays as it was.
void reset_failed_jobs_for_retry(OrchRun& run) {
  std::erase_if(run.results, [](const OrchJobResult& r) { return !r.success; });
  run.status = OrchStatus::Running;
  run.in_flight_job_ids.clear();
  run.updated_at = now_rfc3339();
  const auto ready = compute_ready_jobs(run);
  if (!ready.empty()) run.current_phase = ready.front()->phase;
  fail_stuck_run(run);
}

// Ids already listed are not added twice. The status becomes running and the time is renewed even
// when `job_ids` is empty; the budget is left to the caller.
void mark_jobs_in_flight(OrchRun& run, const std::vector<std::string>& job_ids) {
  for (const auto& id : job_ids) {
    if (std::find(run.in_flight_job_ids.begin(), run.in_flight_job_ids.end(), id) ==
        run.in_flight_job_ids.end()) {
      run.in_flight_job_ids.push_back(id);
    }
  }
  run.status = OrchStatus::Running;
  run.updated_at = now_rfc3339();
}

}  // namespace zelk::orchestration
