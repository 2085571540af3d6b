// The lenient records (boost packs, cloud preferences) and the credits writer.
#include <limits>

#include "json/optional_value.h"
#include "membership/records.h"

namespace zelk::membership {
namespace {

using Json = nlohmann::json;

// The camelCase member, or the snake_case one only when the camelCase key is absent.
const Json* member(const Json& body, std::string_view key, std::string_view alias = {}) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  // A key that is present wins even when its value is unusable: {"requestCredits": null,
  // "request_credits": 5} is read as 0 credits, not 5.
  if (it != body.end()) return &*it;
  // No alias means there is no second spelling; without this test a member with an empty key could
  // be taken for it.
  if (alias.empty()) return nullptr;
  it = body.find(alias);
  return it != body.end() ? &*it : nullptr;
}

// Accepts whole numbers only: text, booleans and fractions such as 5.0 give none, and nothing is
// rounded.
std::optional<std::int64_t> as_i64(const Json* v) {
  if (v == nullptr) return std::nullopt;
  // Unsigned values have to be tested first, because is_number_integer is true for them as well. A
  // value above the signed 64-bit maximum gives none instead of wrapping to a negative number.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<bool> as_bool(const Json* v) {
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::string> as_text(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

// Accepts JSON of any shape and reports no error: the two plain counts fall back to 0 and the
// optional fields stay empty.
MembershipPacks read_membership_packs(const Json& value) {
  // The boost read answers {"boost": {...}}; the boost actions answer the body itself.
  const Json* boost = member(value, "boost");
  // A "boost" key decides even when it holds no object, so {"boost": null, "packs": 3} gives 0
  // packs.
  const Json& body = boost != nullptr ? *boost : value;

  MembershipPacks p;
  p.packs = as_i64(member(body, "packs")).value_or(0);
  p.request_credits = as_i64(member(body, "requestCredits", "request_credits")).value_or(0);
  p.partial_turns = as_i64(member(body, "partialTurns", "partial_turns"));
  p.checked_in_today = as_bool(member(body, "checkedInToday", "checked_in_today"));
  p.check_in_packs = as_i64(member(body, "checkInPacks", "check_in_packs"));
  p.invite_packs = as_i64(member(body, "invitePacks", "invite_packs"));
  p.invite_code = as_text(member(body, "inviteCode", "invite_code"));
  p.invite_redeemed = as_bool(member(body, "inviteRedeemed", "invite_redeemed"));
  // The value is kept as JSON whatever its type. A null one and a missing one are both written
  // back as null.
  if (const Json* rush = member(body, "rush")) p.rush = *rush;
  // This is the whole answer, including the "boost" wrapper when there was one.
  p.raw = value;
  return p;
}

CloudPrefs read_cloud_prefs(const Json& value) {
  CloudPrefs c;
  // Settings that name no usable version count as version 1.
  c.schema_version = as_i64(member(value, "schemaVersion", "schema_version")).value_or(1);
  c.updated_at = as_text(member(value, "updatedAt", "updated_at"));
  c.device_id = as_text(member(value, "deviceId", "device_id"));
  c.preferred_model = as_text(member(value, "preferredModel", "preferred_model"));
  c.raw = value;
  return c;
}

// The keys here are snake_case, while the two writers below use camelCase.
Json write_membership_credits(const MembershipCredits& c) {
  return Json{{"plan_id", c.plan_id},
              {"fast_remaining", c.fast_remaining},
              {"premium_remaining", c.premium_remaining},
              {"boost_packs", c.boost_packs},
              {"raw", c.raw}};
}

// The keys are the spellings read_membership_packs looks for first, so the fields survive being
// written and read back. Absent values are written as null, which that reader again takes as
// absent.
Json write_membership_packs(const MembershipPacks& p) {
  return Json{{"packs", p.packs},
              {"requestCredits", p.request_credits},
              {"partialTurns", json::from_optional(p.partial_turns)},
              {"checkedInToday", json::from_optional(p.checked_in_today)},
              {"checkInPacks", json::from_optional(p.check_in_packs)},
              {"invitePacks", json::from_optional(p.invite_packs)},
              {"inviteCode", json::from_optional(p.invite_code)},
              {"inviteRedeemed", json::from_optional(p.invite_redeemed)},
              {"rush", p.rush ? *p.rush : Json(nullptr)},
              {"raw", p.raw}};
}

Json write_cloud_prefs(const CloudPrefs& c) {
  return Json{{"schemaVersion", c.schema_version},
              {"updatedAt", json::from_optional(c.updated_at)},
              {"deviceId", json::from_optional(c.device_id)},
              {"preferredModel", json::from_optional(c.preferred_model)},
              {"raw", c.raw}};
}

// With 2 packs and 300 credits this gives "Boost 2 packs · 300 turns".
std::string boost_packs_summary(const MembershipPacks& p) {
  std::string out = "Boost " + std::to_string(p.packs) + " packs · " +
                    std::to_string(p.request_credits) + " turns";
  // The comparison with true matters: the field is optional, and testing it alone would also
  // succeed for a stored false.
  if (p.checked_in_today == true) out += " · checked in";
  return out;
}

}  // namespace zelk::membership
