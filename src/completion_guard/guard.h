#pragma once
// The completion guard: whether a claim that work is complete is backed by evidence of what
// was done. A pure function of its arguments; it never fails.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::completion_guard {

// The verdict of "supervisor_completion_guard" or the summary of
// "supervisor_evidence_summary"; none for any other command.
std::optional<nlohmann::json> evaluate_completion_guard(std::string_view cmd,
                                                        const nlohmann::json& args);

// The two names evaluate_completion_guard answers.
std::vector<std::string> completion_guard_command_names();

}  // namespace zelk::completion_guard
