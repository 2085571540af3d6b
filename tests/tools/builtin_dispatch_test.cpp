// Routing of every tool: in-process tools do their work, the others answer marker envelopes.
#include "tools/builtin_dispatch.h"

#include <gtest/gtest.h>

#include "builtin_fixture.h"
#include "tools/entry_list.h"
#include "tools/envelopes.h"
#include "tools/mode_gate.h"

namespace zelk::tools {
namespace {

using nlohmann::json;

// Feeds tools and JSON arguments to run_builtin_tool and compares the returned text: some tools do
// their work in the process, the others answer a JSON envelope that starts with a marker key. The
// run helper replaces the temporary workspace root with the fixed "/w", so expected envelopes can
// be written out as literals, and envelope parses a successful answer for tests that look at
// single keys. Tests that need real files call run_builtin_tool with context() directly. The last
// test uses no fixture and checks the tool definitions collected by mode and the removal of
// entries from such a list.
class DispatchTest : public BuiltinFixture {
 protected:
  ToolOutcome run(ToolName tool, const json& args, bool root = true) {
    auto c = context(root);
    c.workspace_root = root ? std::optional<std::string>("/w") : std::nullopt;
    return run_builtin_tool(tool, args, c);
  }
  json envelope(ToolName tool, const json& args, bool root = true) {
    auto out = run(tool, args, root);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    // A failed call is recorded by the EXPECT above and yields null JSON. Looking up a key in that
    // still works, so the test goes on to a plain mismatch.
    return out ? json::parse(*out) : json();
  }
};

TEST_F(DispatchTest, EnvelopesCarryTheirMarkerFirstAndExactlyTheirKeys) {
  struct Case {
    ToolName tool;
    bool root;
    std::string expected;
  };
  // The comparison is on raw text, so key order counts. The keys stand in byte order, where an
  // underscore (0x5F) comes before the lowercase letters, and that puts the marker first. A family
  // that carries workspace_root writes null when there is no root rather than dropping the key,
  // and "é" stays as it is instead of becoming an escape.
  const Case cases[] = {
      {ToolName::TerminalSend, true,
       R"({"__zelk_host_tool_call":true,"args":{"text":"héllo"},"tool":"zelk_terminal_send","workspace_root":"/w"})"},
      {ToolName::BrowserReady, false,
       R"({"__zelk_host_tool_call":true,"args":{"text":"héllo"},"tool":"zelk_browser_ready","workspace_root":null})"},
      {ToolName::BrowserCookiesClear, true,
       R"({"__zelk_host_tool_call":true,"args":{"text":"héllo"},"tool":"zelk_browser_cookies_clear","workspace_root":"/w"})"},
      {ToolName::BrowserNavigate, true,
       R"({"__zelk_browser_call":true,"args":{"text":"héllo"},"tool":"zelk_browser_navigate"})"},
      {ToolName::UiClick, true,
       R"({"__zelk_desktop_cu_call":true,"args":{"text":"héllo"},"tool":"zelk_ui_click"})"},
      {ToolName::CommandCenterRun, true,
       R"({"__zelk_supervisor_call":true,"args":{"text":"héllo"},"tool":"zelk_command_center_run"})"},
      {ToolName::SemanticRelated, false,
       R"({"__zelk_semantic_call":true,"args":{"text":"héllo"},"tool":"zelk_semantic_related","workspace_root":null})"},
      {ToolName::UpdatePlan, true,
       R"({"__zelk_plan_lifecycle":true,"action":"update","args":{"text":"héllo"}})"},
      {ToolName::McpCallTool, true,
       R"({"__zelk_mcp_call":true,"args":{"text":"héllo"},"workspace_root":"/w"})"},
      {ToolName::LintChanges, false,
       R"({"__zelk_lint_changes":true,"args":{"text":"héllo"},"workspace_root":null})"},
      {ToolName::PrComment, true,
       R"({"__zelk_pr_comment":true,"args":{"text":"héllo"},"workspace_root":"/w"})"},
      {ToolName::JudgeEval, true, R"({"__zelk_judge_eval":true,"args":{"text":"héllo"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.tool, {{"text", "héllo"}}, c.root), c.expected);
  }
  // Arguments that are not an object travel unchanged.
  EXPECT_EQ(run(ToolName::EnterPlanMode, json::array({1})),
            R"({"__zelk_plan_lifecycle":true,"action":"enter","args":[1]})");
}

// One broad argument object serves the whole tool table, so that a tool is not missed merely
// because it lacks a path, prompt, name or query.
TEST_F(DispatchTest, EveryToolOutsideTheTwentyInProcessOnesAnswersAnEnvelopeAndTouchesNoFile) {
  std::size_t envelopes = 0;
  for (std::size_t i = 0; i < kToolCount; ++i) {
    const auto tool = *tool_from_index(i);
    // The index in the file name ties a stray file to the tool that made it.
    const auto name = "created-by-" + std::to_string(i);
    auto out = run_builtin_tool(tool,
                                {{"path", name},
                                 {"content", "x"},
                                 {"prompt", "p"},
                                 {"name", "n"},
                                 {"query", "q"},
                                 {"pattern", "*"}},
                                context());
    // Errors and in-process results are passed over here; the total below is what notices an
    // envelope tool that started to fail.
    if (!out || !out->starts_with("{\"__zelk_")) continue;
    ++envelopes;
    EXPECT_FALSE(std::filesystem::exists(path(name))) << tool_name_as_str(tool);
  }
  EXPECT_EQ(envelopes, kToolCount - 21);  // 20 in-process tools and the workspace list
}

// envelope_marker must have a value exactly for the tools whose output is an envelope, and that
// value must be the first key.
TEST_F(DispatchTest, EachToolNamesTheMarkerItsOwnOutputCarries) {
  // These three texts are needed because web search, image generation and the subagent tool answer
  // an error, not an envelope, without them.
  const json args = {{"prompt", "p"}, {"name", "n"}, {"query", "q"}};
  for (std::size_t i = 0; i < kToolCount; ++i) {
    const auto tool = *tool_from_index(i);
    const auto marker = envelope_marker(tool);
    auto out = run(tool, args);
    const bool is_envelope = out && out->starts_with("{\"__zelk_");
    // The ASSERT also protects the dereference of out below: once a marker exists, out is known to
    // hold an envelope.
    ASSERT_EQ(marker.has_value(), is_envelope) << tool_name_as_str(tool);
    if (!marker) continue;
    // Including the closing quote and ":true" compares the whole key, so a marker that is only a
    // prefix of the real one fails.
    EXPECT_TRUE(out->starts_with("{\"" + std::string(*marker) + "\":true"))
        << tool_name_as_str(tool) << ": " << *out;
  }
}

TEST_F(DispatchTest, WebSearchAndImageCounts) {
  struct Case {
    json args;
    json max_results;
  };
  // When max_results is present it decides, even if unusable: -1 and the text "3" both give the
  // default 8 although limit is 3. The limit key counts only when max_results is absent, and 50
  // shows that a large number is not cut down.
  const Case searches[] = {
      {{{"query", "q"}}, 8},
      {{{"q", "q"}, {"limit", 3}}, 3},
      {{{"query", "q"}, {"max_results", -1}, {"limit", 3}}, 8},
      {{{"query", "q"}, {"max_results", "3"}, {"limit", 3}}, 8},
      {{{"search", "q"}, {"max_results", 50}}, 50},
  };
  for (const auto& c : searches) {
    EXPECT_EQ(envelope(ToolName::WebSearch, c.args),
              json({{"__zelk_web_search", true}, {"max_results", c.max_results}, {"query", "q"}}))
        << c.args;
  }
  EXPECT_EQ(run(ToolName::WebSearch, {{"limit", 3}}), std::unexpected("missing query"));

  struct Count {
    json n;
    int expected;
  };
  // The count is held between 1 and 4, so 0 and -3 become 1 and 9 becomes 4. The text "2" is read
  // as a number, while "x" falls back to 1.
  const Count counts[] = {{"2", 2}, {0, 1}, {nullptr, 1}, {9, 4}, {-3, 1}, {"x", 1}};
  for (const auto& c : counts) {
    json args = {{"prompt", "a cat"}, {"size", "512x512"}};
    // A null in the table means that the key is left out, not that null is sent.
    if (!c.n.is_null()) args["n"] = c.n;
    auto image = envelope(ToolName::GenerateImage, args);
    EXPECT_EQ(image["__zelk_generate_image"], true);
    EXPECT_EQ(image["n"], c.expected) << c.n;
    EXPECT_EQ(image["size"], "512x512");
  }
  EXPECT_EQ(run(ToolName::GenerateImage, {{"size", "1"}}), std::unexpected("missing prompt"));
  EXPECT_EQ(run(ToolName::GenerateSpeech, json::object()), std::unexpected("missing prompt"));
  EXPECT_EQ(envelope(ToolName::GenerateSpeech, {{"text", "hi"}})["__zelk_generate_speech"], true);
  auto music = envelope(ToolName::GenerateMusic, {{"prompt", "tune"}, {"seconds", 30}});
  EXPECT_EQ(music["__zelk_generate_music"], true);
  EXPECT_EQ(music["prompt"], "tune");
}

TEST_F(DispatchTest, AskUserAndSubagentArguments) {
  // A prompt of blanks alone is refused, yet an accepted one keeps its outer blanks, as " Which? "
  // shows below.
  EXPECT_EQ(run(ToolName::AskUser, {{"prompt", "   "}}),
            std::unexpected("prompt required for zelk_ask_user"));
  EXPECT_EQ(envelope(ToolName::AskUser, {{"question", " Which? "}}),
            json({{"__zelk_ask_user", true},
                  {"allow_free_text", true},
                  {"multi_select", false},
                  {"options", json::array()},
                  {"prompt", " Which? "}}));
  // Both spellings of a flag are read, but only a JSON boolean counts: the text "true" leaves
  // multi_select at its default of false. The options value is passed on even when it is an object
  // rather than a list.
  auto flags = envelope(ToolName::AskUser, {{"message", "m"},
                                            {"allowFreeText", false},
                                            {"multi_select", "true"},
                                            {"options", {{"a", 1}}}});
  EXPECT_EQ(flags["allow_free_text"], false);
  EXPECT_EQ(flags["multi_select"], false);
  EXPECT_EQ(flags["options"], json({{"a", 1}}));
  EXPECT_EQ(
      envelope(ToolName::AskUser,
               {{"prompt", "p"}, {"multiSelect", true}, {"allow_free_text", "no"}})["multi_select"],
      true);

  // The name is checked before the prompt, so a call with only a prompt complains about the name.
  EXPECT_EQ(run(ToolName::SpawnSubagent, {{"prompt", "p"}}),
            std::unexpected("missing subagent name"));
  // Empty texts count as absent. The name comes from agent, but neither prompt nor input supplies
  // a prompt.
  EXPECT_EQ(run(ToolName::SpawnSubagent, {{"agent", "a"}, {"prompt", ""}, {"input", ""}}),
            std::unexpected("missing prompt"));
  // `input` stands in for every text argument, optional ones included; the root comes from
  // the arguments, not the invocation.
  EXPECT_EQ(
      run(ToolName::SpawnSubagent, {{"input", "x"}}),
      R"({"__zelk_spawn_subagent":true,"base_url":"x","isolation":"x","model":"x","name":"x","prompt":"x","provider":"x","workspace_root":"x"})");
  // The context's root is "/w" here, and the envelope still says null.
  EXPECT_EQ(envelope(ToolName::SpawnSubagent, {{"name", "n"}, {"task", "t"}})["workspace_root"],
            nullptr);
}

TEST_F(DispatchTest, WorkspaceListAndInProcessTools) {
  auto c = context();
  // The callback's text is returned with its line breaks and blanks intact, and the arguments play
  // no part.
  c.list_workspaces = [] { return std::expected<std::string, std::string>("[\n  {}\n]"); };
  EXPECT_EQ(run_builtin_tool(ToolName::WorkspaceList, {{"path", "ignored"}}, c), "[\n  {}\n]");
  c.list_workspaces = [] {
    return std::expected<std::string, std::string>(std::unexpected("boom"));
  };
  EXPECT_EQ(run_builtin_tool(ToolName::WorkspaceList, json::object(), c), std::unexpected("boom"));

  write("a.txt", "A");
  EXPECT_EQ(run_builtin_tool(ToolName::OpenFile, {{"path", "a.txt"}}, context()), "A");
  EXPECT_EQ(run_builtin_tool(ToolName::ReadFile, {{"path", "a.txt"}}, context()), "A");
}

TEST(EntryList, CollectsByModeAndRemovesByName) {
  const auto plan = collect_mode_tool_definitions(conversation::ConversationMode::Plan);
  const auto execute = collect_mode_tool_definitions(conversation::ConversationMode::Execute);
  EXPECT_EQ(execute.size(), kToolCount);
  // Execute mode offers the whole table; plan mode offers a smaller set without the file writer.
  EXPECT_EQ(plan.size(), 43u);
  for (const auto& entry : plan) EXPECT_NE(entry["function"]["name"], "zelk_write_file");
  EXPECT_EQ(plan.front()["function"]["name"], "zelk_read_file");

  // Entries with a number as name, without a function or without an object at all must neither
  // stop the removal nor be removed themselves.
  std::vector<json> entries = {
      {{"function", {{"name", "zelk_generate_image"}}}},
      {{"function", {{"name", 5}}}},
      {{"function", {{"name", "zelk_glob"}}}},
      {{"type", "function"}},
      json::array({"zelk_glob"}),
      {{"function", {{"name", "zelk_generate_image"}}}},
  };
  // Removing a tool that is not in the list must leave it equal to the copy.
  auto copy = entries;
  remove_tool_entries(copy, ToolName::ReadFile);
  EXPECT_EQ(copy, entries);
  remove_image_tool_entries(entries);
  // Both image entries go, not just the first: 6 - 2 = 4. Removing the glob entry then leaves
  // three in their old order, including the array holding "zelk_glob", since only function.name is
  // matched.
  ASSERT_EQ(entries.size(), 4u);
  remove_tool_entries(entries, ToolName::Glob);
  EXPECT_EQ(entries, (std::vector<json>{{{"function", {{"name", 5}}}},
                                        {{"type", "function"}},
                                        json::array({"zelk_glob"})}));
}

}  // namespace
}  // namespace zelk::tools
