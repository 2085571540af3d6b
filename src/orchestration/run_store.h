#pragma once
// Every orchestration run the host knows, in memory and in the runs file. The store has no
// lock of its own: its owner holds one around every call.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orchestration/run_record.h"

namespace zelk::orchestration {

inline constexpr std::size_t kMaxStoredRuns = 24;

struct OrchestrationRunStore {
  // Run ids in insertion order, oldest first.
  std::vector<std::string> order;
  std::unordered_map<std::string, OrchRun> runs;
  std::size_t max_runs = kMaxStoredRuns;
};

// `data_dir`/orchestration/runs-v1.json
std::filesystem::path runs_file_path(const std::filesystem::path& data_dir);

// Never fails: a missing or unreadable file gives an empty store. A file that exists but
// cannot be read is moved aside first (see `keep_unreadable_runs_file`), so the next save
// does not destroy the runs it may still hold. Runs left running are demoted.
OrchestrationRunStore load_orchestration_runs(const std::filesystem::path& data_dir);
void demote_running_orchestration_runs(OrchestrationRunStore& store);
// Writes the whole store through a temporary sibling, so a save cut short never leaves a
// half-written file behind. Answers the system's error text.
std::expected<void, std::string> save_orchestration_runs(const OrchestrationRunStore& store,
                                                         const std::filesystem::path& data_dir);

void insert_orchestration_run(OrchestrationRunStore& store, OrchRun run);
// The exact id; else, for a trimmed text of at least 4 bytes, the first run whose id (or id
// without dashes) starts with it.
const OrchRun* find_orchestration_run(const OrchestrationRunStore& store, std::string_view id);
OrchRun* get_orchestration_run_mut(OrchestrationRunStore& store, std::string_view id);
// Newest first.
std::vector<const OrchRun*> list_orchestration_runs(const OrchestrationRunStore& store);
// Oldest first, the file's order.
std::vector<const OrchRun*> runs_in_order(const OrchestrationRunStore& store);
// The run with the greatest `updated_at` text; none in an empty store.
const OrchRun* latest_orchestration_run(const OrchestrationRunStore& store);

// "Scan · 1/3 jobs · agents 1/6 · 2 in-flight"
std::string summarize_orchestration_run(const OrchRun& run);

bool is_job_ready(const std::unordered_set<std::string>& finished_labels,
                  const std::unordered_set<std::string>& in_flight, const OrchRun& run,
                  const OrchJobSpec& job);
// The jobs that may start now, in job order, uncut.
std::vector<const OrchJobSpec*> compute_ready_jobs(const OrchRun& run);

void cancel_orchestration_run(OrchRun& run);
void reset_failed_jobs_for_retry(OrchRun& run);
void mark_jobs_in_flight(OrchRun& run, const std::vector<std::string>& job_ids);

}  // namespace zelk::orchestration
