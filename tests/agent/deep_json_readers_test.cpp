// Every reader of JSON from outside, fed text nested 100,000 levels deep: each answers its
// own error or "not mine", and none copies or prints the value deep enough to run out of
// stack (the test process would die with it).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent/envelope_bridges.h"
#include "agent_fixture.h"
#include "agent_state/ask_user.h"
#include "git/github_rows.h"
#include "host_tools/canvas_store.h"
#include "json/host_request.h"
#include "json/text_parser.h"
#include "mcp/server_lines.h"
#include "membership/cloud_request.h"
#include "provider/complete.h"
#include "provider/sse.h"
#include "turn/heuristics.h"

namespace zelk::agent::testing {
namespace {

constexpr std::size_t kLevels = 100000;

// As many brackets close as open, so the text is well formed and depth is what is wrong with it.
// The head and tail set the deep value inside an object with the keys a reader looks for, so that
// it does not turn the text away for lacking them.
std::string deep(std::string_view head = "", std::string_view tail = "") {
  return std::string(head) + std::string(kLevels, '[') + std::string(kLevels, ']') +
         std::string(tail);
}

TEST_F(AgentTest, EveryOutsideReaderRefusesDeepText) {
  struct Case {
    const char* reader;
    // True means that the reader answered in its own way of refusing: an error, nothing found, an
    // empty list or the text unchanged.
    std::function<bool()> refused;
  };
  // Built once and captured by reference: several readers take these texts, and the envelope cases
  // also compare their answers with them.
  const std::string value = deep();
  const std::string args = deep(R"({"path":"a","x":)", "}");
  const std::string browser = deep(R"({"__zelk_browser_call":true,"args":)", "}");
  const std::string desktop = deep(R"({"__zelk_desktop_cu_call":true,"args":)", "}");
  const std::string supervisor = deep(R"({"__zelk_supervisor_call":true,"args":)", "}");
  const Case cases[] = {
      {"json text",
       [&] {
         auto parsed = zelk::json::parse_text(value);
         // The exact message is checked here, to show that the depth limit stopped the parse and
         // not some other error.
         return !parsed && parsed.error().message == "recursion limit exceeded";
       }},
      {"request line",
       [&] {
         return !zelk::json::parse_host_request(deep(R"({"id":"1","cmd":"x","args":)", "}"));
       }},
      {"whole model answer",
       [&] {
         return !provider::read_complete_answer(provider::ProviderKind::OpenAI,
                                                deep(R"({"choices":)", "}"));
       }},
      {"stream event (openai)",
       [&] { return !provider::parse_sse_data(false, deep(R"({"choices":)", "}")); }},
      {"stream event (anthropic)",
       [&] { return !provider::parse_sse_data(true, deep(R"({"type":"x","delta":)", "}")); }},
      {"cloud answer", [&] { return !membership::parse_cloud_body(value); }},
      {"mcp line",
       [&] {
         // The line carries the same id as the one passed in, so it cannot be put aside as the
         // answer to another call. It has to come out as a failure.
         return mcp::read_server_line(deep(R"({"jsonrpc":"2.0","id":1,"result":)", "}"), 1).kind ==
                mcp::ServerLine::Kind::Failure;
       }},
      {"tool target", [&] { return !turn::tool_target_path(args); }},
      {"ask-user marker",
       [&] {
         return !agent_state::parse_ask_user_marker(deep(R"({"__zelk_ask_user":true,"x":)", "}"));
       }},
      {"gh rows", [&] { return git::pr_rows_from_output(value).empty(); }},
      {"canvas index", [&] { return !host_tools::parse_canvas_index(value); }},
      {"browser envelope",
       [&] { return forward_browser_call("zelk_browser_click", browser) == browser; }},
      {"desktop envelope",
       [&] { return forward_desktop_cu_call(*ctx_.core, "zelk_ui_click", desktop) == desktop; }},
      {"supervisor envelope",
       [&] {
         // An envelope that cannot be read is handed back as it came, so equality with the input
         // stands for "not mine".
         return forward_supervisor_call(*ctx_.core, "zelk_supervisor_run", supervisor) ==
                supervisor;
       }},
  };
  // The readers run one after another in this process, and a failed check names the reader and
  // goes on to the next.
  for (const Case& c : cases) EXPECT_TRUE(c.refused()) << c.reader;
}

}  // namespace
}  // namespace zelk::agent::testing
