/*
 * Builds and trims a list of JSON function entries. Collecting asks the mode gate about each
 * catalogue tool and keeps those it does not forbid, while both removers edit the caller's list in
 * place through one shared name match.
 */
#include "tools/entry_list.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "tools/catalogue.h"
#include "tools/mode_gate.h"

namespace zelk::tools {
namespace {

void remove_named(std::vector<nlohmann::json>& entries, std::string_view name) {
  std::erase_if(entries, [&](const nlohmann::json& entry) {
    if (!entry.is_object()) return false;
    auto function = entry.find("function");
    if (function == entry.end() || !function->is_object()) return false;
    auto value = function->find("name");
    // get_ref throws when the value is not a string, so the type test has to come before it.
    // Entries of another shape are kept.
    return value != function->end() && value->is_string() &&
           value->get_ref<const std::string&>() == name;
  });
}

}  // namespace

std::vector<nlohmann::json> collect_mode_tool_definitions(conversation::ConversationMode mode) {
  std::vector<nlohmann::json> entries;
  entries.reserve(kToolCount);
  for (ToolName tool : ALL_TOOLS) {
    if (tool_grade_for_mode(tool, mode) != ToolGrade::Forbidden) {
      entries.push_back(generic_tool_definition(tool));
    }
  }
  return entries;
}

void remove_image_tool_entries(std::vector<nlohmann::json>& entries) {
  remove_named(entries, "zelk_generate_image");
}

void remove_tool_entries(std::vector<nlohmann::json>& entries, ToolName tool) {
  remove_named(entries, tool_name_as_str(tool));
}

}  // namespace zelk::tools
