#pragma once
// A member's plan reduced to one display tier, and the account and education summary the
// front end shows. Display only: no host feature depends on the tier.
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "membership/records.h"

namespace zelk::membership {

// teacher, student, free, x5, x20, max, pro, or the trimmed, lower-cased plan id itself.
std::string normalized_plan_tier(const MembershipUser& user);
// "Free", "Pro", "Pro ×5", "Pro ×20", "Max", "Teacher", "Student", or "Member".
std::string plan_tier_label(const MembershipUser& user);
// A teacher or student tier, or any education snapshot at all.
bool is_education_member(const MembershipUser& user);
// The snake_case summary object: tier, label, member and snapshot fields (null when absent),
// links into the maker's site and a note.
nlohmann::json build_education_summary(const MembershipUser& user);

}  // namespace zelk::membership
