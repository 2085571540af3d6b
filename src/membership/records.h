#pragma once
// What the maker's cloud service says about the signed-in member, as plain records.
//
// Strict readers (member, education, scheme) fail on a value of the wrong type, a missing
// required field or a field given twice (under its key and its alias). Lenient readers
// (packs, cloud preferences) never fail: anything absent or odd becomes the field's default.
// Writers emit every key, none as null; keys are written camelCase except in the credits.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zelk::membership {

struct EducationSnapshot {
  std::optional<std::string> school;
  std::optional<std::string> reason;
  std::optional<std::string> reviewed_at;
  std::optional<std::string> status;
  std::optional<std::string> plan_kind;
  std::optional<std::int64_t> seat_count;
  std::optional<std::int64_t> seats_used;

  bool operator==(const EducationSnapshot&) const = default;
};

struct MembershipUser {
  std::string id;
  std::string email;
  std::optional<std::string> phone;
  std::string display_name;
  std::string plan_id;                         // as the service names the plan
  std::optional<std::string> plan_expires_at;  // as received, never parsed
  std::optional<std::string> username;
  std::optional<EducationSnapshot> education;
  std::optional<std::string> role;

  bool operator==(const MembershipUser&) const = default;
};

// A named assignment of official models to agent roles. `label` and `hint` are display
// texts (objects of "en" and "zh" in the built-in schemes); `roles` maps a role key to a
// model id. None of these shapes is checked on read.
struct OfficialScheme {
  std::string id;
  nlohmann::json label;
  nlohmann::json hint;
  nlohmann::json roles;
  std::optional<std::string> track;

  bool operator==(const OfficialScheme&) const = default;
};

// The day's credit balance; -1 where the usage answer carries no figure.
struct MembershipCredits {
  std::string plan_id;
  std::int64_t fast_remaining = -1;
  std::int64_t premium_remaining = -1;
  std::int64_t boost_packs = 0;
  nlohmann::json raw;

  bool operator==(const MembershipCredits&) const = default;
};

struct MembershipPacks {
  std::int64_t packs = 0;
  std::int64_t request_credits = 0;
  std::optional<std::int64_t> partial_turns;
  std::optional<bool> checked_in_today;
  std::optional<std::int64_t> check_in_packs;
  std::optional<std::int64_t> invite_packs;
  std::optional<std::string> invite_code;
  std::optional<bool> invite_redeemed;
  std::optional<nlohmann::json> rush;  // present even when the service sent null
  nlohmann::json raw;                  // the whole input

  bool operator==(const MembershipPacks&) const = default;
};

struct CloudPrefs {
  std::int64_t schema_version = 1;
  std::optional<std::string> updated_at;
  std::optional<std::string> device_id;
  std::optional<std::string> preferred_model;
  nlohmann::json raw;  // the whole input

  bool operator==(const CloudPrefs&) const = default;
};

std::expected<MembershipUser, std::string> read_membership_user(const nlohmann::json& value);
std::expected<EducationSnapshot, std::string> read_education_snapshot(const nlohmann::json& value);
std::expected<OfficialScheme, std::string> read_official_scheme(const nlohmann::json& value);
MembershipPacks read_membership_packs(const nlohmann::json& value);
CloudPrefs read_cloud_prefs(const nlohmann::json& value);

nlohmann::json write_membership_user(const MembershipUser& user);
nlohmann::json write_education_snapshot(const EducationSnapshot& snapshot);
nlohmann::json write_official_scheme(const OfficialScheme& scheme);
nlohmann::json write_membership_credits(const MembershipCredits& credits);
nlohmann::json write_membership_packs(const MembershipPacks& packs);
nlohmann::json write_cloud_prefs(const CloudPrefs& prefs);

// "Boost 3 packs · 12 turns", with " · checked in" when the member checked in today.
std::string boost_packs_summary(const MembershipPacks& packs);

}  // namespace zelk::membership
