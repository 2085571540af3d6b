#pragma once
// The judge evaluation of the agent tool zelk_judge_eval: the marker's state and questions
// go to the judge service with the stored judge key, and its answer (or the failure) comes
// back as the JSON text the model sees.
#include <chrono>
#include <string>
#include <string_view>

namespace zelk::agent_state {
class AgentHostState;
}

namespace zelk::turn {

inline constexpr std::string_view kJudgeKeyId = "morvek_agent_judge_vantorix";

struct JudgeCallOptions {
  // The whole exchange with the judge.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

// The judge result text, or the judge error payload {"zelk_judge_eval":{"error":…}}. Nothing
// is sent unless the arguments are good and a non-blank key is stored.
std::string run_judge_eval(std::string_view marker_text, agent_state::AgentHostState& state,
                           const JudgeCallOptions& options = {});

}  // namespace zelk::turn
