/*
 * Builds the JSON arrays sent to the front end, one object per message or model id, in the order
 * of the input. An empty input gives an empty array, not null.
 */
#include "conversation/rows.h"

#include <nlohmann/json.hpp>

#include "conversation/record_json.h"
#include "json/optional_value.h"

namespace zelk::conversation {
namespace {

// No default case, so a compiler can warn when a Role is added. The return after the switch is
// reached only by a value outside the enum.
std::string_view lower_role(Role role) {
  switch (role) {
    case Role::User:
      return "user";
    case Role::Assistant:
      return "assistant";
    case Role::System:
      return "system";
    case Role::Tool:
      return "tool";
  }
  return "user";
}

}  // namespace

nlohmann::json messages_to_json(const std::vector<Message>& messages) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& m : messages) {
    rows.push_back(nlohmann::json{{"id", m.id},
                                  {"role", lower_role(m.role)},
                                  {"content", m.content},
                                  {"timestamp", m.timestamp},
                                  {"tool_call_id", zelk::json::from_optional(m.tool_call_id)},
                                  {"tool_name", zelk::json::from_optional(m.tool_name)}});
  }
  return rows;
}

std::string_view model_track(std::string_view id) {
  // The match is case-sensitive: "morvek-x" is official_cloud, while "Morvek-x" and "Auto" are
  // third_party.
  if (id == "auto" || (id.size() >= 6 && id.starts_with("morvek"))) return "official_cloud";
  return "third_party";
}

nlohmann::json collect_model_rows(const std::vector<std::string>& model_ids,
                                  std::string_view provider) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& id : model_ids) {
    // The id doubles as the label, and the one provider given is repeated on every row. Repeated
    // ids give repeated rows.
    rows.push_back(nlohmann::json{
        {"id", id}, {"label", id}, {"provider", provider}, {"track", model_track(id)}});
  }
  return rows;
}

}  // namespace zelk::conversation
