#pragma once
// What a child agent is told: its place in the run, its role, its job and a bounded journal
// of the results recorded so far.
#include <cstddef>
#include <string>

#include "orchestration/run_record.h"

namespace zelk::orchestration {

inline constexpr std::size_t kJournalEntryChars = 1200;
inline constexpr std::size_t kJournalChars = 6000;

std::string build_orchestration_journal(const OrchRun& run, std::size_t max_chars);
std::string build_orchestration_job_prompt(const OrchRun& run, const OrchJobSpec& job);

}  // namespace zelk::orchestration
