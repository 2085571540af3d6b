/*
 * Builds the JSON list of tools offered to a model. `build_tool_catalog` applies the on/off
 * switch, then `build_tool_definitions` fetches each tool's schema once and makes two passes over
 * `ALL_TOOLS`: the first for tools without a schema, the second for those with one, with two fixed
 * entries between them. Every entry gets its outer shape from `entry`, and nothing is kept between
 * calls.
 */
#include "tools/catalogue.h"

#include <array>
#include <nlohmann/json.hpp>

#include "tools/mode_gate.h"
#include "tools/schema.h"

namespace zelk::tools {
namespace {

using Json = nlohmann::json;

Json entry(std::string_view name, std::string_view description, Json parameters) {
  return Json{
      {"type", "function"},
      {"function", {{"name", name}, {"description", description}, {"parameters", parameters}}}};
}

// Takes the schema by value so that its parts can be moved rather than copied into the result.
Json wrapped_parameters(ToolSchema schema) {
  return Json{{"type", "object"},
              {"properties", std::move(schema.properties)},
              {"required", std::move(schema.required)},
              {"additionalProperties", true}};
}

Json official_web_search_entry() {
  return entry(
      kOfficialWebSearchName,
      "[MCP morvek \xC2\xB7 Official] Search the public web via Morvek Official Search "
      "(morvek-2.1-search). Prefer when membership is signed in; host falls back to "
      "DuckDuckGo.",
      Json{{"type", "object"},
           {"properties",
            {{"query", {{"type", "string"}, {"description", "Natural-language search query"}}}}},
           {"required", {"query"}},
           {"additionalProperties", true}});
}

// Only `prompt` is required. The text `1-4` is split into two literals after the dash because a
// hex escape swallows any hex digits that follow, and the `4` would become part of it.
Json image_entry() {
  return entry(
      tool_name_as_str(ToolName::GenerateImage), tool_description(ToolName::GenerateImage),
      Json{{"type", "object"},
           {"properties",
            {{"prompt", {{"type", "string"}, {"description", "Image description / prompt"}}},
             {"size", {{"type", "string"}, {"description", "Optional size hint e.g. 1024x1024"}}},
             {"n",
              {{"type", "integer"},
               {"description",
                "Number of images 1\xE2\x80\x93"
                "4 (default 1)"}}}}},
           {"required", {"prompt"}},
           {"additionalProperties", true}});
}

}  // namespace

// There is no `required` member, so a call without `input` still fits these parameters.
Json generic_tool_definition(ToolName tool) {
  return entry(tool_name_as_str(tool), tool_description(tool),
               Json{{"type", "object"},
                    {"properties",
                     {{"input",
                       {{"type", "string"},
                        {"description", "Primary tool argument (path, command, query, etc.)"}}}}},
                    {"additionalProperties", true}});
}

// The list is what appending every offered tool's generic entry, then the official web
// search, then the image entry in place of the generic one, then each offered tool's own
// entry in place of its generic one would leave; it is built in that final form directly,
// so no entry is made only to be removed again.
std::vector<Json> build_tool_definitions(conversation::ConversationMode mode) {
  // Slots follow `tool_index`; an empty one means the tool has no schema. Both passes read this
  // table, so a tool can't land in both groups.
  std::array<std::optional<ToolSchema>, kToolCount> schemas;
  for (ToolName tool : ALL_TOOLS) schemas[tool_index(tool)] = tool_parameters_schema(tool);
  auto offered = [&](ToolName tool) {
    return tool_grade_for_mode(tool, mode) != ToolGrade::Forbidden;
  };
  std::vector<Json> list;
  list.reserve(kToolCount + 1);
  for (ToolName tool : ALL_TOOLS) {
    // The image tool is left out here because `image_entry` adds it below; otherwise its name
    // would appear twice.
    if (offered(tool) && !schemas[tool_index(tool)] && tool != ToolName::GenerateImage) {
      list.push_back(generic_tool_definition(tool));
    }
  }
  // These two entries are added without asking `offered`, so the list is never empty.
  list.push_back(official_web_search_entry());
  list.push_back(image_entry());
  for (ToolName tool : ALL_TOOLS) {
    std::optional<ToolSchema>& schema = schemas[tool_index(tool)];
    if (!schema || !offered(tool)) continue;
    // The schema is moved out, which is fine because this pass visits each tool once and the table
    // is dropped on return.
    list.push_back(entry(tool_name_as_str(tool), tool_description(tool),
                         wrapped_parameters(std::move(*schema))));
  }
  return list;
}

std::optional<std::vector<Json>> build_tool_catalog(bool tools_enabled,
                                                    conversation::ConversationMode mode) {
  if (!tools_enabled) return std::nullopt;
  std::vector<Json> list = build_tool_definitions(mode);
  if (list.empty()) return std::nullopt;
  return list;
}

}  // namespace zelk::tools
