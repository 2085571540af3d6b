/*
 * Reads the member's profile, usage, boost packs, model schemes and settings from the cloud. Each
 * fetch or pull function builds a CloudCall, sends it and hands the answer to a reader that does
 * no network work itself. The profile and usage reads try several paths in order. Failures differ
 * by function: schemes fall back to the built-in presets, usage to zero figures when no path
 * answers with success, and the rest return error text.
 */
#include "membership/cloud_reads.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "membership/cloud_request.h"
#include "membership/schemes.h"

namespace zelk::membership {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kReadTimeout = 20s;
constexpr auto kSchemesTimeout = 15s;

// Shared set-up for the calls that need a token. The schemes read fills in its own call, since its
// token may be missing and its time limit is shorter.
CloudCall member_get(std::string_view api_base, std::string_view path, std::string_view token,
                     int auth_lines) {
  CloudCall call;
  call.url = cloud_url(api_base, path);
  call.token = std::string(token);
  call.auth_lines = auth_lines;
  call.total_timeout = kReadTimeout;
  return call;
}

// The value at a path of object members, or none when a step is missing or no object.
const Json* at_members(const Json& root, std::initializer_list<std::string_view> path) {
  // The pointer returned leads into root, so root has to outlive it. An empty path gives root
  // itself.
  const Json* node = &root;
  for (std::string_view key : path) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

// The first location that holds anything decides: a 64-bit integer there is the figure,
// any other value the default.
std::int64_t figure_at(const Json& answer, std::initializer_list<std::string_view> first,
                       std::initializer_list<std::string_view> second, std::int64_t fallback) {
  // The second location is tried only when the first is missing, not when it is unusable:
  // {"boost": {"packs": "3"}, "packs": 5} gives the default for the packs, 0.
  const Json* found = at_members(answer, first);
  if (!found) found = at_members(answer, second);
  if (!found) return fallback;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_number_unsigned() && found->get<std::uint64_t>() <= INT64_MAX) {
    return static_cast<std::int64_t>(found->get<std::uint64_t>());
  }
  return fallback;
}

// A member looked up in the user object, or at the top when the user object lacks the key; a
// value of another type than a string gives none.
std::optional<std::string> user_or_top_text(const Json& user, const Json& answer,
                                            std::string_view key) {
  const Json* found = at_members(user, {key});
  if (!found) found = at_members(answer, {key});
  if (found && found->is_string()) return found->get<std::string>();
  return std::nullopt;
}

MembershipCredits credits_from(const Json& answer) {
  MembershipCredits credits;
  credits.boost_packs = figure_at(answer, {"boost", "packs"}, {"packs"}, 0);
  // Missing remaining figures become -1, which keeps an unknown quota apart from a used-up one at
  // 0; missing packs simply count as 0.
  credits.fast_remaining =
      figure_at(answer, {"usage", "day", "fast", "remaining"}, {"day", "fast", "remaining"}, -1);
  credits.premium_remaining = figure_at(answer, {"usage", "day", "premium", "remaining"},
                                        {"day", "premium", "remaining"}, -1);
  const Json* plan = at_members(answer, {"planId"});
  if (!plan) plan = at_members(answer, {"plan_id"});
  if (plan && plan->is_string()) credits.plan_id = plan->get<std::string>();
  credits.raw = answer;
  return credits;
}

}  // namespace

// There are three outcomes: an error when the body cannot be parsed, an empty value when it parses
// but holds no readable user, and the user. fetch_membership_profile relies on the difference, as
// it stops at an error but goes on to the next path after an empty value.
std::expected<std::optional<MembershipUser>, std::string> read_profile_answer(
    const std::string& body) {
  auto parsed = parse_cloud_body(body);
  if (!parsed) return std::unexpected(parsed.error());
  const Json* user_value = at_members(*parsed, {"user"});
  // An answer without a "user" member is read as the user object itself.
  const Json& user_object = user_value ? *user_value : *parsed;
  auto user = read_membership_user(user_object);
  if (!user) return std::nullopt;
  // Education, username and role may stand beside the user object instead of inside it. What the
  // user record already holds is kept, and only gaps are filled.
  if (!user->education) {
    if (const Json* education = at_members(*parsed, {"education"})) {
      if (auto snapshot = read_education_snapshot(*education)) user->education = *snapshot;
    }
  }
  if (!user->username) user->username = user_or_top_text(user_object, *parsed, "username");
  if (!user->role) user->role = user_or_top_text(user_object, *parsed, "role");
  return std::move(*user);
}

std::expected<MembershipCredits, std::string> read_usage_answer(const std::string& body) {
  auto parsed = parse_cloud_body(body);
  if (!parsed) return std::unexpected(parsed.error());
  return credits_from(*parsed);
}

// An unreadable body, a missing list and a list without one usable scheme all lead to the presets,
// so the caller gets no sign of which it was.
std::vector<OfficialScheme> read_schemes_answer(const std::string& body) {
  auto parsed = parse_cloud_body(body);
  if (!parsed) return official_routing_presets();
  const Json* list = at_members(*parsed, {"schemes"});
  // "data" is consulted only when "schemes" is absent; a "schemes" value that is no array leads to
  // the presets.
  if (!list) list = at_members(*parsed, {"data"});
  if (!list || !list->is_array()) return official_routing_presets();
  std::vector<OfficialScheme> schemes;
  for (const Json& element : *list) {
    // Unusable elements are skipped one by one, so one bad entry among three still leaves two
    // schemes.
    if (auto scheme = read_official_scheme(element)) schemes.push_back(std::move(*scheme));
  }
  if (schemes.empty()) return official_routing_presets();
  return schemes;
}

std::expected<CloudPrefs, std::string> read_settings_answer(const nlohmann::json& answer) {
  // Only an explicit false counts as a refusal; an answer with no "ok", or with one that is not a
  // boolean, goes on to be read.
  if (const Json* ok = at_members(answer, {"ok"}); ok && ok->is_boolean() && !ok->get<bool>()) {
    const Json* error = at_members(answer, {"error"});
    if (error && error->is_string()) return std::unexpected(error->get<std::string>());
    return std::unexpected(std::string("cloud settings pull failed"));
  }
  const Json* settings = at_members(answer, {"settings"});
  // Without a "settings" member the answer itself is read as the settings.
  return read_cloud_prefs(settings ? *settings : answer);
}

std::expected<MembershipUser, std::string> fetch_membership_profile(std::string_view api_base,
                                                                    std::string_view token) {
  static constexpr std::array<std::string_view, 4> kPaths = {
      "/api/membership/me", "/api/membership/v1/me", "/api/membership/v1/profile", "/v1/me"};
  for (std::string_view path : kPaths) {
    auto answer = send_cloud_call(member_get(api_base, path, token, 2));
    // A call that fails outright ends the search at once, while an answer with an unsuccessful
    // status only moves it on to the next path.
    if (!answer.ok()) return std::unexpected(answer.error->message);
    if (!is_success_status(answer.value.status)) continue;
    auto user = read_profile_answer(answer.value.body);
    if (!user) return std::unexpected(user.error());
    if (*user) return std::move(**user);
  }
  return std::unexpected(std::string("could not load membership profile"));
}

std::expected<MembershipCredits, std::string> fetch_membership_usage(std::string_view api_base,
                                                                     std::string_view token) {
  static constexpr std::array<std::string_view, 3> kPaths = {
      "/api/membership/boost", "/api/membership/usage", "/api/membership/v1/usage"};
  for (std::string_view path : kPaths) {
    auto answer = send_cloud_call(member_get(api_base, path, token, 1));
    if (!answer.ok()) return std::unexpected(answer.error->message);
    if (!is_success_status(answer.value.status)) continue;
    // The first successful answer decides, even if it lacks the quota figures: {"boost": {"packs":
    // 2}} gives 2 packs and -1 for both remaining values, and the later paths are not asked.
    return read_usage_answer(answer.value.body);
  }
  // Reached when all three paths answered without success. That is not treated as an error: the
  // remaining figures are set to 0, not -1, and the note in raw tells this case apart.
  MembershipCredits none;
  none.fast_remaining = 0;
  none.premium_remaining = 0;
  none.raw = Json{{"note", "quota endpoint not available"}};
  return none;
}

std::expected<MembershipPacks, std::string> fetch_boost_packs(std::string_view api_base,
                                                              std::string_view token) {
  // The address is the one the usage read tries first, but here the answer becomes a pack record
  // and a failure is returned as an error.
  CloudCall call = member_get(api_base, "/api/membership/boost", token, 2);
  call.accept = "application/json";
  auto answer = send_cloud_call_for_json(call, false);
  if (!answer) return std::unexpected(answer.error());
  return read_membership_packs(*answer);
}

std::vector<OfficialScheme> fetch_official_schemes(const std::optional<std::string>& token,
                                                   std::string_view api_base) {
  CloudCall call;
  call.url = cloud_url(api_base, "/api/membership/v1/schemes");
  call.token = token;
  call.total_timeout = kSchemesTimeout;
  auto answer = send_cloud_call(call);
  // The return type has no room for an error, so a failed call and an unsuccessful status both
  // give the presets.
  if (!answer.ok() || !is_success_status(answer.value.status)) return official_routing_presets();
  return read_schemes_answer(answer.value.body);
}

std::expected<CloudPrefs, std::string> pull_cloud_settings(std::string_view api_base,
                                                           std::string_view token) {
  CloudCall call = member_get(api_base, "/api/membership/settings/sync", token, 2);
  call.accept = "application/json";
  auto parsed = send_cloud_call_for_json(call, true);
  if (!parsed) return std::unexpected(parsed.error());
  // The parsed answer can still be a refusal with "ok" set to false, which the reader turns into
  // an error.
  return read_settings_answer(*parsed);
}

}  // namespace zelk::membership
