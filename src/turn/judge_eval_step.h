#pragma once
// The judge evaluation of the agent tool zelk_judge_eval: the marker's state and questions
// go to the judge service with the stored judge key, and its answer (or the failure) comes
// back as the JSON text the model sees.
#include <chrono>
#include <optional>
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

// The judge step of the envelope chain. Only the output of a zelk_judge_eval invocation
// is the judge's, and only when it carries the marker set to true: any other output that
// merely mentions the marker is left alone (none). An output of the judge tool that is not
// JSON at all is answered with the error payload.
std::optional<std::string> judge_envelope_step(std::string_view invoked_tool,
                                               std::string_view output,
                                               agent_state::AgentHostState& state,
                                               const JudgeCallOptions& options = {});

// A judge output counts as a successful tool result unless it carries an error member.
bool judge_output_succeeded(std::string_view output);

}  // namespace zelk::turn
