/*
 * Checks the parameter schemas that tool_parameters_schema gives for the tools: which tools have
 * one, which share one, how they serialise, and the exact wording of a few descriptions. The
 * lookup answers with an optional, empty when a tool has no schema. The first test finds tools by
 * index and so depends on their order, while the later ones start from ToolName values. The tests
 * share no state.
 */
#include "tools/schema.h"

#include <gtest/gtest.h>

#include "json/text_parser.h"

namespace zelk::tools {
namespace {

// Gives the indices of the kept tools in ascending order. tool_from_index is dereferenced
// unchecked, so every index below kToolCount must name a tool.
std::vector<std::size_t> indices_where(const std::function<bool(ToolName)>& keep) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < kToolCount; ++i) {
    if (keep(*tool_from_index(i))) out.push_back(i);
  }
  return out;
}

// Spells out ranges with both ends included: {98, 101} becomes 98, 99, 100, 101. Ranges are
// appended as given, neither sorted nor merged, so they must be listed in ascending order to match
// indices_where.
std::vector<std::size_t> runs(std::initializer_list<std::pair<std::size_t, std::size_t>> rs) {
  std::vector<std::size_t> out;
  for (auto [a, b] : rs) {
    for (std::size_t i = a; i <= b; ++i) out.push_back(i);
  }
  return out;
}

TEST(ToolSchemas, WhichToolsHaveNoneAndWhichTakeNoParameters) {
  // The ranges hold 18 + 7 + 6 + 6 + 4 = 41 tools. Inserting a tool before or among them shifts
  // the indices here and in the list below.
  EXPECT_EQ(indices_where([](ToolName t) { return !tool_parameters_schema(t); }),
            runs({{15, 32}, {67, 73}, {78, 83}, {87, 92}, {98, 101}}));
  // A tool that takes no parameters still has a schema, with both lists empty. Testing s first
  // leaves out the tools that have no schema at all.
  EXPECT_EQ(indices_where([](ToolName t) {
              const auto s = tool_parameters_schema(t);
              return s && s->properties.empty() && s->required.empty();
            }),
            (std::vector<std::size_t>{33, 36, 37, 42, 44, 45, 51, 54, 55, 66, 106, 107, 110, 113,
                                      118, 122, 127, 128}));
  EXPECT_FALSE(tool_parameters_schema(static_cast<ToolName>(kNoToolByte)));
}

TEST(ToolSchemas, SharedSchemasAreEqual) {
  const std::pair<ToolName, ToolName> pairs[] = {
      {ToolName::ReadFile, ToolName::OpenFile},
      {ToolName::GitStage, ToolName::GitUnstage},
      {ToolName::GitPush, ToolName::GitPull},
      {ToolName::BrowserTabSwitch, ToolName::BrowserTabClose},
      {ToolName::MeshBoardMessages, ToolName::MeshDispatchLog},
      {ToolName::MeshCompleteTask, ToolName::MeshFailTask},
      {ToolName::MeshDispatch, ToolName::MeshHandoff},
      {ToolName::McpResources, ToolName::McpPrompts},
  };
  for (auto [a, b] : pairs) {
    const auto sa = tool_parameters_schema(a);
    // Two missing schemas would also compare equal, so the first must exist for the comparison to
    // mean anything.
    ASSERT_TRUE(sa) << tool_name_as_str(a);
    EXPECT_EQ(sa, tool_parameters_schema(b)) << tool_name_as_str(a);
  }
}

// Properties come out sorted by key, while required keeps its own order. BrowserCookiesSet shows
// both: properties name,url,value but required url,name,value.
TEST(ToolSchemas, SerialiseSortedWithRequiredListsInDeclarationOrder) {
  struct Case {
    ToolName tool;
    std::string_view properties_in_order;  // keys of the serialised property map
    std::string_view required;
  };
  const Case cases[] = {
      {ToolName::GitPush, "branch,remote", "[]"},
      {ToolName::TerminalRead, "lines,surface_id", "[]"},
      {ToolName::UiSearch, "role,stateId,text", R"(["stateId"])"},
      {ToolName::UiInspect, "ref,stateId", R"(["stateId","ref"])"},
      {ToolName::UiWait, "gone,text,timeout_ms", R"(["text"])"},
      {ToolName::BrowserWait, "load_state,selector,text_contains,timeout_ms,url_contains", "[]"},
      {ToolName::BrowserCookiesSet, "name,url,value", R"(["url","name","value"])"},
      {ToolName::CanvasUpsert, "content,id,title", R"(["content"])"},
      {ToolName::MeshDispatchTask, "context,peer,task", R"(["task"])"},
      {ToolName::MeshDispatch, "message,skip_running,target", R"(["message"])"},
      {ToolName::MeshValidateEvidence, "evidence,task_id", R"(["task_id","evidence"])"},
      {ToolName::CliSessionInject, "prompt,session_id", R"(["session_id","prompt"])"},
      {ToolName::UpdateGoal, "blocked_reason,completed,message", "[]"},
      {ToolName::SetPlanSyncPolicy, "peer,policy", R"(["policy"])"},
      {ToolName::SpawnSubagent, "base_url,isolation,model,name,prompt,provider,workspace_root",
       R"(["name","prompt"])"},
      {ToolName::RunWorkflow, "action,budget,run_id,target,template,templates", "[]"},
      {ToolName::McpResourceRead, "server,uri", R"(["server","uri"])"},
      {ToolName::McpPromptGet, "arguments,name,server", R"(["server","name"])"},
      {ToolName::AppOpen, "bundle_id,name", "[]"},
      {ToolName::DeviceOpen, "id,platform", "[]"},
  };
  for (const Case& c : cases) {
    const auto schema = tool_parameters_schema(c.tool);
    ASSERT_TRUE(schema) << tool_name_as_str(c.tool);
    std::string keys;
    for (const auto& [key, value] : schema->properties.items()) {
      keys += (keys.empty() ? "" : ",") + key;
      const std::string text = zelk::json::dump_compact(value);
      // Keys inside a property are sorted too: description comes before type, so type opens the
      // text only when there is no description.
      EXPECT_TRUE(text.starts_with(R"({"description":)") || text.starts_with(R"({"type":)"))
          << text;
    }
    EXPECT_EQ(keys, c.properties_in_order) << tool_name_as_str(c.tool);
    EXPECT_EQ(zelk::json::dump_compact(schema->required), c.required) << tool_name_as_str(c.tool);
  }
}

TEST(ToolSchemas, PropertiesHoldOnlyATypeAndMostlyADescription) {
  std::size_t without_description = 0;
  std::size_t objects = 0;
  for (ToolName tool : ALL_TOOLS) {
    const auto schema = tool_parameters_schema(tool);
    if (!schema) continue;
    for (const auto& [key, value] : schema->properties.items()) {
      EXPECT_TRUE(value.contains("type")) << key;
      // Two members with a description and one without leave no room for others, such as an enum
      // or a default.
      EXPECT_EQ(value.size(), value.contains("description") ? 2u : 1u) << key;
      if (!value.contains("description")) ++without_description;
      if (value["type"] == "object") ++objects;
    }
    // A required name absent from properties would demand a parameter the schema never describes.
    for (const auto& name : schema->required) {
      EXPECT_TRUE(schema->properties.contains(name.get<std::string>())) << name;
    }
  }
  EXPECT_EQ(without_description, 4u);  // four members of zelk_browser_wait
  EXPECT_EQ(objects, 1u);              // `arguments` of zelk_mcp_prompt_get
}

TEST(ToolSchemas, TextsNamingOtherToolsAndServicesStayAsModelsKnowThem) {
  const auto resources = tool_parameters_schema(ToolName::McpResources);
  EXPECT_EQ(resources->properties["server"]["description"], "MCP server id (from zelk_mcp_list)");
  // The description above names a tool that parse_tool_name does not accept, so its text cannot be
  // checked against the current tool names.
  EXPECT_FALSE(parse_tool_name("zelk_mcp_list"));
  const auto speech = tool_parameters_schema(ToolName::GenerateSpeech);
  EXPECT_EQ(speech->properties["voice"]["description"],
            "Optional news_anchor | calm_narrator | bright_host");
  const auto docs = tool_parameters_schema(ToolName::DocsQuery);
  EXPECT_EQ(docs->properties["source"]["description"],
            "Optional docs URL to fetch instead of the default Microsoft Learn search");
}

}  // namespace
}  // namespace zelk::tools
