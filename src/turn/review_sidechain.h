#pragma once
// The second model that cross-checks a turn while it runs: the routes it tries in order and
// the verdict of the first one that answers, with fixed rules when none does.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "agent_state/state.h"
#include "provider/kinds.h"
#include "provider/request.h"
#include "provider/stream.h"
#include "runtime/cancellation.h"
#include "turn/review_types.h"

namespace zelk::turn {

// The turn's own model route.
struct ReviewRoute {
  std::string user_model;
  std::string exec_model;
  std::string base_url;
  std::optional<std::string> api_key;
  provider::ProviderKind kind = provider::ProviderKind::OpenAI;
  bool official = false;
  std::optional<std::string> selected_scheme_id;
};

struct ReviewerCandidate {
  std::string label;  // "official_review", "main" or "main_fallback"
  std::string model;
  std::string base_url;
  std::optional<std::string> api_key;
  provider::ProviderKind kind = provider::ProviderKind::OpenAI;
};

// The official reviewer first when the member prefers it and holds an official key for an
// official address, then the turn's own route. Reads the credential store, one setting per
// lock.
std::vector<ReviewerCandidate> reviewer_candidates(agent_state::AgentHostState& state,
                                                   const ReviewRoute& route);

// Longest wait for one reviewer answer, whatever the client allows.
inline constexpr std::chrono::milliseconds kReviewCallLimit = std::chrono::seconds(45);

// One non-streamed completion, given up after the client's time-out (at most 45 s, for the
// whole call) or as soon as `cancel` fires, with the error "cancelled".
std::expected<std::string, std::string> complete_chat_with_timeout(
    const provider::ChatStreamClient& client, const provider::ChatCompletionRequest& request,
    const runtime::CancellationToken& cancel);

struct SidechainVerdict {
  ReviewVerdict verdict;
  // "<label> model=<model>" of the candidate that answered, or "rules_only_fallback".
  std::string sidechain;
};

// Asks each candidate in turn; a failed one is logged and skipped.
SidechainVerdict run_review_sidechain(agent_state::AgentHostState& state, const ReviewRoute& route,
                                      const ReviewPack& pack,
                                      const runtime::CancellationToken& cancel);

}  // namespace zelk::turn
