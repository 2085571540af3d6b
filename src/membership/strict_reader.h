#pragma once
// Reads a membership record strictly: every field has a key and maybe an alias, and naming a
// field twice (key and alias both) fails the read. A JSON array stands for the field values
// in declaration order; there a required or optional field needs its element (null for
// none) and a defaulted one may be left off the end.
//
//   StrictReader r(value, "struct MembershipUser", {{"id"}, {"planId", "plan_id"}, ...});
//   r.text("id", user.id);
//   r.text("planId", user.plan_id, "");
//   if (auto error = r.finish()) return std::unexpected(*error);
//
// The first error in field order wins, after the errors of the value as a whole.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::membership {

struct StrictField {
  std::string_view key;
  std::string_view alias = {};
};

class StrictReader {
 public:
  StrictReader(const nlohmann::json& value, std::string expecting, std::vector<StrictField> fields);

  void text(std::string_view key, std::string& out);                             // required
  void text(std::string_view key, std::string& out, std::string_view fallback);  // defaulted
  void opt_text(std::string_view key, std::optional<std::string>& out);
  void opt_i64(std::string_view key, std::optional<std::int64_t>& out);
  // Any JSON value, null when absent.
  void value(std::string_view key, nlohmann::json& out);
  // Null or absent leaves the field none; anything else goes to `read`, which answers an
  // error text or nullopt.
  void opt_custom(std::string_view key,
                  const std::function<std::optional<std::string>(const nlohmann::json&)>& read);

  std::optional<std::string> finish();

 private:
  enum class Absent { required, fallback, none };
  // The value given for the field, or nullptr after recording what its absence means.
  const nlohmann::json* find(std::string_view key, Absent absent);
  void fail(std::string message);

  const nlohmann::json& value_;
  std::string expecting_;
  std::vector<StrictField> fields_;
  std::vector<const nlohmann::json*> given_;  // per field, from the object's keys
  std::optional<std::string> error_;
};

}  // namespace zelk::membership
