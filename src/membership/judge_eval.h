#pragma once
// The pure side of judge evaluation: checking the judge tool's arguments, the request body,
// reading the judge's answer and the two results the agent sees.
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::membership {

// The judge model asked when the tool call names none.
inline constexpr std::string_view kJudgeDefaultModel = "vantorix-systemone-1";

struct JudgeRequest {
  std::string state;         // sent as given, untrimmed
  nlohmann::json questions;  // an object, passed on unchanged
  std::string model;
};

// The marker's `args` checked: "judge envelope not valid JSON", "missing or empty 'state'",
// "missing or empty 'questions' object".
std::expected<JudgeRequest, std::string> read_judge_arguments(std::string_view marker_text);
// {"model","questions","state"}.
nlohmann::json judge_request_body(const JudgeRequest& request);

struct JudgeResponse {
  struct Answer {
    std::optional<double> noul;
    std::optional<std::string> choice;
    std::optional<double> score;
    std::optional<double> confidence;
    std::optional<std::map<std::string, double>> probabilities;
    std::optional<std::map<std::string, std::string>> legend;
    std::optional<std::string> type;  // read, never passed on

    bool operator==(const Answer&) const = default;
  };
  struct Usage {
    std::optional<std::uint64_t> input_tokens;
    std::optional<std::uint64_t> output_tokens;

    bool operator==(const Usage&) const = default;
  };

  std::map<std::string, Answer> answers;
  std::optional<std::string> model;
  std::optional<Usage> usage;

  bool operator==(const JudgeResponse&) const = default;
};

// The judge's answer body. Unknown keys are skipped; a key given twice in one of the
// response's records is an error, as is a value of the wrong type.
std::expected<JudgeResponse, std::string> read_judge_response(std::string_view body);

// {"zelk_judge_eval":{"answers":…,"model":…},"usage":…}: each answer with the fields it
// has (absent ones left out), `usage` only when the response carries it. Compact JSON.
std::string render_judge_result(const JudgeResponse& response);
// {"zelk_judge_eval":{"error":…}}, compact JSON.
std::string judge_eval_error_payload(std::string_view error);

}  // namespace zelk::membership
