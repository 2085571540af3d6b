/*
 * Reduces a member record to one tier name, then to a label, an education flag and a JSON summary.
 * The other three functions start from normalized_plan_tier, so they agree about the same user. A
 * new tier name has to be handled there and in plan_tier_label, or it is shown as "Member".
 * Nothing is fetched or kept between calls; the links and the site name come from endpoints().
 */
#include "membership/account_status.h"

#include <nlohmann/json.hpp>

#include "json/optional_value.h"
#include "membership/catalogue.h"
#include "membership/endpoints.h"
#include "membership/text_scan.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::membership {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kEducationNote =
    "Education plan recognised. This edition shows it read-only: classroom seats are created "
    "and disabled in another edition of the product or on the zelk website, not in this app.";

}  // namespace

// The order of the tests decides the result: education signs come before the paid plans. A plan id
// of " Pro_X5 " gives "x5", but the same member with the role "Teacher" gives "teacher".
std::string normalized_plan_tier(const MembershipUser& user) {
  const std::string plan = text::ascii_lower(text::trim_whitespace(user.plan_id));
  // The kind and the role are compared untrimmed.
  const std::string kind = user.education && user.education->plan_kind
                               ? text::ascii_lower(*user.education->plan_kind)
                               : std::string();
  const std::string role = user.role ? text::ascii_lower(*user.role) : std::string();

  // The plan id and the kind need only contain the word, while the role must equal it. Teacher is
  // tested first, so a member with signs of both is a teacher.
  if (contains(plan, "teacher") || contains(kind, "teacher") || role == "teacher") return "teacher";
  if (contains(plan, "student") || contains(kind, "student") || role == "student") return "student";
  // Reached only once the education tests have failed, so a student with a blank plan id is not
  // reported as "free".
  if (plan.empty()) return "free";
  if (plan == "x5" || plan == "×5" || plan == "times5" || plan == "pro_x5") return "x5";
  if (plan == "x20" || plan == "×20" || plan == "times20" || plan == "pro_x20") return "x20";
  if (plan == "team" || plan == "business") return "max";
  if (plan == "paid" || plan == "pro_paid") return "pro";
  // Ids such as "pro", "max" and "free" pass through here and still match a label; an unknown one
  // such as "gold" is returned as it is.
  return plan;
}

std::string plan_tier_label(const MembershipUser& user) {
  const std::string tier = normalized_plan_tier(user);
  if (tier == "free") return "Free";
  if (tier == "pro") return "Pro";
  if (tier == "x5") return "Pro ×5";
  if (tier == "x20") return "Pro ×20";
  if (tier == "max") return "Max";
  if (tier == "teacher") return "Teacher";
  if (tier == "student") return "Student";
  return "Member";
}

bool is_education_member(const MembershipUser& user) {
  const std::string tier = normalized_plan_tier(user);
  // The snapshot counts whatever its fields hold, so a summary can have is_education true beside a
  // plan_id of "pro".
  return tier == "teacher" || tier == "student" || user.education.has_value();
}

Json build_education_summary(const MembershipUser& user) {
  const Endpoints e = endpoints();
  const bool education = is_education_member(user);
  // An empty snapshot stands in for a missing one, so the field reads below need no test of their
  // own. It has to live as long as the reference s, which may be bound to it.
  const EducationSnapshot none;
  const EducationSnapshot& s = user.education ? *user.education : none;

  Json summary = Json::object();
  summary["is_education"] = education;
  summary["plan_id"] = normalized_plan_tier(user);
  summary["plan_title"] = plan_tier_label(user);
  summary["role"] = json::from_optional(user.role);
  summary["username"] = json::from_optional(user.username);
  summary["email"] = user.email;
  summary["display_name"] = user.display_name;
  summary["school"] = json::from_optional(s.school);
  summary["status"] = json::from_optional(s.status);
  summary["plan_kind"] = json::from_optional(s.plan_kind);
  summary["reason"] = json::from_optional(s.reason);
  summary["reviewed_at"] = json::from_optional(s.reviewed_at);
  summary["seat_count"] = json::from_optional(s.seat_count);
  summary["seats_used"] = json::from_optional(s.seats_used);
  summary["classroom_ops"] = false;
  summary["links"] = Json{{"education", education_url(e.site)},
                          {"account", account_url(e.site)},
                          {"pricing", std::string(e.site) + "/pricing"}};
  summary["note"] = education ? std::string(kEducationNote)
                              : "Not on an Education plan. Apply / purchase at " + e.site_domain() +
                                    "/education (no in-app IAP).";
  return summary;
}

}  // namespace zelk::membership
