// The strict records: the member, the education snapshot and an official scheme.
#include "membership/records.h"
#include "membership/strict_reader.h"

namespace zelk::membership {
namespace {

using Json = nlohmann::json;

// Both branches are wrapped in Json because the conditional operator needs one common type.
Json optional_json(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}
// Keeps counts as JSON numbers: 5 is written as 5, not as "5".
Json optional_json(const std::optional<std::int64_t>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

std::expected<EducationSnapshot, std::string> read_education_snapshot(const Json& value) {
  EducationSnapshot s;
  // Each inner list names one field, with its key first and then its alias if it has one. The
  // reads below use the first spelling, so "reviewed_at" in the input also ends up in
  // s.reviewed_at.
  StrictReader r(value, "struct EducationSnapshot",
                 {{"school"},
                  {"reason"},
                  {"reviewedAt", "reviewed_at"},
                  {"status"},
                  {"planKind", "plan_kind"},
                  {"seatCount", "seat_count"},
                  {"seatsUsed", "seats_used"}});
  r.opt_text("school", s.school);
  r.opt_text("reason", s.reason);
  r.opt_text("reviewedAt", s.reviewed_at);
  r.opt_text("status", s.status);
  r.opt_text("planKind", s.plan_kind);
  r.opt_i64("seatCount", s.seat_count);
  r.opt_i64("seatsUsed", s.seats_used);
  // The results of the reads above are not looked at, so finish() is where a failure comes out.
  // The record may be returned only after this check, or a partly filled one would pass as good.
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return s;
}

std::expected<MembershipUser, std::string> read_membership_user(const Json& value) {
  MembershipUser u;
  StrictReader r(value, "struct MembershipUser",
                 {{"id"},
                  {"email"},
                  {"phone"},
                  {"displayName", "display_name"},
                  {"planId", "plan_id"},
                  {"planExpiresAt", "plan_expires_at"},
                  {"username"},
                  {"education"},
                  {"role"}});
  // The id and the email are read without a fallback, while the display name and the plan id pass
  // an empty string as theirs.
  r.text("id", u.id);
  r.text("email", u.email);
  r.opt_text("phone", u.phone);
  r.text("displayName", u.display_name, "");
  r.text("planId", u.plan_id, "");
  r.opt_text("planExpiresAt", u.plan_expires_at);
  r.opt_text("username", u.username);
  // Hands the nested record to its own strict reader and passes that reader's error on unchanged,
  // so one bad field in the snapshot fails the whole member. u.education is set only once the
  // snapshot is complete.
  r.opt_custom("education", [&](const Json& v) -> std::optional<std::string> {
    auto snapshot = read_education_snapshot(v);
    if (!snapshot) return snapshot.error();
    u.education = std::move(*snapshot);
    return std::nullopt;
  });
  r.opt_text("role", u.role);
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return u;
}

// Takes label, hint and roles as raw JSON. A scheme whose roles is a number is accepted here, and
// scheme_role_model later answers with the default models for it.
std::expected<OfficialScheme, std::string> read_official_scheme(const Json& value) {
  OfficialScheme s;
  StrictReader r(value, "struct OfficialScheme",
                 {{"id"}, {"label"}, {"hint"}, {"roles"}, {"track"}});
  r.text("id", s.id);
  r.value("label", s.label);
  r.value("hint", s.hint);
  r.value("roles", s.roles);
  r.opt_text("track", s.track);
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return s;
}

// Writes the first spelling of each name pair that the reader lists, never the alias.
Json write_education_snapshot(const EducationSnapshot& s) {
  return Json{
      {"school", optional_json(s.school)},          {"reason", optional_json(s.reason)},
      {"reviewedAt", optional_json(s.reviewed_at)}, {"status", optional_json(s.status)},
      {"planKind", optional_json(s.plan_kind)},     {"seatCount", optional_json(s.seat_count)},
      {"seatsUsed", optional_json(s.seats_used)}};
}

// A member without education gets null there, while one whose snapshot has no values gets an
// object with seven null members.
Json write_membership_user(const MembershipUser& u) {
  return Json{{"id", u.id},
              {"email", u.email},
              {"phone", optional_json(u.phone)},
              {"displayName", u.display_name},
              {"planId", u.plan_id},
              {"planExpiresAt", optional_json(u.plan_expires_at)},
              {"username", optional_json(u.username)},
              {"education", u.education ? write_education_snapshot(*u.education) : Json(nullptr)},
              {"role", optional_json(u.role)}};
}

// Label, hint and roles go out exactly as held, whatever their JSON type.
Json write_official_scheme(const OfficialScheme& s) {
  return Json{{"id", s.id},
              {"label", s.label},
              {"hint", s.hint},
              {"roles", s.roles},
              {"track", optional_json(s.track)}};
}

}  // namespace zelk::membership
