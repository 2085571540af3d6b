#pragma once
// The five reads of what the maker's cloud service knows about the member: profile, the
// day's credit usage, boost state, official schemes and synchronised settings. Each takes
// the official API base as held (it is normalised here) and the member's session token,
// makes its own request with its own total time-out, and keeps nothing between calls.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "membership/records.h"

namespace zelk::membership {

// Tries four paths; a refused path moves on, a transport failure or a success answer that is
// no JSON ends the search with its error. "could not load membership profile" when no path
// gave a member.
std::expected<MembershipUser, std::string> fetch_membership_profile(std::string_view api_base,
                                                                    std::string_view token);

// The first path that answers JSON gives the figures; when none answers, a zero record with
// a note (not an error).
std::expected<MembershipCredits, std::string> fetch_membership_usage(std::string_view api_base,
                                                                     std::string_view token);

// A refused answer gives the status-error text.
std::expected<MembershipPacks, std::string> fetch_boost_packs(std::string_view api_base,
                                                              std::string_view token);

// The service's schemes, or the built-in ones on any failure or an empty list. Without a
// token the request goes without a bearer.
std::vector<OfficialScheme> fetch_official_schemes(const std::optional<std::string>& token,
                                                   std::string_view api_base);

// 401 gives kUnauthorizedText; an answer with `ok` false gives its error text.
std::expected<CloudPrefs, std::string> pull_cloud_settings(std::string_view api_base,
                                                           std::string_view token);

// What the reads make of a success answer's body (or, for the settings, its JSON).
// The profile: none when it holds no member (the next path is tried).
std::expected<std::optional<MembershipUser>, std::string> read_profile_answer(
    const std::string& body);
std::expected<MembershipCredits, std::string> read_usage_answer(const std::string& body);
// The built-in schemes when the body holds none.
std::vector<OfficialScheme> read_schemes_answer(const std::string& body);
std::expected<CloudPrefs, std::string> read_settings_answer(const nlohmann::json& answer);

}  // namespace zelk::membership
