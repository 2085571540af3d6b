#pragma once
// Moving a stalled agent turn along a ladder of official models: the ladder built from the
// model the turn started on, the choice of the next model, the test whether an upstream
// failure may be retried on another model, and the texts the turn records. The turn engine
// owns the routing state; everything here is a pure function of its arguments.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::membership {

enum class StallReason {
  apiError,
  pseudoToolIncomplete,
  zeroToolProgress,
  emptyAnswer,
  recomputeHonesty,
  toolProtocolFailure,
};

// "apiError", "pseudoToolIncomplete", ... as the prompt and the note write them.
std::string_view stall_reason_name(StallReason reason);

using Ladder = std::vector<std::string>;

// Appends the trimmed id (a catalogue id in its canonical form) unless blank or already there,
// compared folded.
void push_official_model(Ladder& ladder, std::string_view model);
void drop_image_model_ids(Ladder& ladder);
// Never empty, no two entries equal when folded, no image model.
Ladder official_model_ladder(std::string_view user_model, bool tools_enabled, bool deep_think);

// The folded id, as the tried set holds it.
std::string normalize_model_id(std::string_view model);
std::set<std::string> collect_lowercase_keys(const std::set<std::string>& tried);

// The first untried entry after the executing model, wrapping round to the start; none when
// every entry has been tried.
std::optional<std::string> route_stalled_turn_to_official(std::string_view executing_model,
                                                          const std::set<std::string>& tried,
                                                          const Ladder& ladder);

bool should_retry_on_official(std::string_view error_text,
                              const std::optional<std::string>& error_class);
bool is_retryable_upstream_failure(std::optional<int> status, std::string_view error_text,
                                   const std::optional<std::string>& error_class);

// The hidden instruction given to the next model.
std::string official_continue_prompt(std::string_view prior_model, std::string_view next_model,
                                     StallReason reason);
// "solve_route user=… exec=… tried=a→b" with " reason=…" when a switch happened.
std::string format_solve_route_note(std::string_view user_model, std::string_view executing_model,
                                    const std::vector<std::string>& tried,
                                    std::optional<StallReason> last_reason);

}  // namespace zelk::membership
