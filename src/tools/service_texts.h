#pragma once
// Values of the official services that model-facing texts name. Descriptions are constant
// texts, so they carry the built-in values, not an address overridden for a test run.
#include <string_view>

namespace zelk::tools::service_texts {

// The host of the maker's built-in cloud API.
inline constexpr std::string_view kOfficialApiHost = "api.zelk-cloud.invalid";
// The official speech model's default voice, and the three voices it offers.
inline constexpr std::string_view kDefaultSpeechVoice = "news_anchor";
inline constexpr std::string_view kSpeechVoices[] = {"news_anchor", "calm_narrator", "bright_host"};
// The judge service: its product name and the host of its built-in endpoint.
inline constexpr std::string_view kJudgeServiceName = "Vantorix SystemOne judge";
inline constexpr std::string_view kJudgeHost = "judge.vantorix.invalid";

}  // namespace zelk::tools::service_texts
