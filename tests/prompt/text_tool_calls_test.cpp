// Tool calls read out of reply text: each form as a table from reply to calls.
#include "prompt/text_tool_calls.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::prompt {
namespace {

// The parts of a recovered call that differ between rows. The call type is missing here because
// check demands "function" of each call.
struct Expected {
  std::string name;
  // Compared as text, so key order and spacing count. Arguments that come as an object are
  // expected compact and with sorted keys: {"b":1,"a":2} becomes {"a":2,"b":1}.
  std::string arguments;
  // Either the id given in the reply or pseudo_, the name as written, and the call's place in the
  // returned list from zero. Dropped calls take no number: after an unknown rm_rf, glob is still
  // pseudo_glob_0.
  std::string id;
};

struct Case {
  const char* what;
  std::string reply;
  std::vector<Expected> calls;
};

// Returns void because ASSERT_EQ needs that. A wrong count leaves only this function, so the
// caller's loop still checks the rows that follow.
void check(const Case& c) {
  const auto calls = recover_text_tool_calls(c.reply);
  // The counts must match before the loop, which indexes both lists by the same i and could
  // otherwise read past the end of the expected one.
  ASSERT_EQ(calls.size(), c.calls.size()) << c.what;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].name, c.calls[i].name) << c.what << " #" << i;
    EXPECT_EQ(calls[i].arguments, c.calls[i].arguments) << c.what << " #" << i;
    EXPECT_EQ(calls[i].id, c.calls[i].id) << c.what << " #" << i;
    EXPECT_EQ(calls[i].call_type, "function") << c.what;
  }
}

// Covers replies that are JSON as a whole or hold it in a fence. A key whose value has the wrong
// type is passed over: with {"name":5,"tool_name":"glob","params":{"b":1,"a":2}} the number is
// skipped, tool_name gives glob, and params gives {"a":2,"b":1}.
TEST(RecoverTextToolCalls, JsonObjectsWholeOrFenced) {
  // The raw strings keep their backslashes for the JSON parser. In the last row, parsing the reply
  // leaves a quoted JSON string as the arguments, parsing that leaves object text, and a third
  // parse gives the object that is written as {"a":2,"b":1}.
  const Case cases[] = {
      {"white space only", " \n\t\u3000 ", {}},
      {"arguments as a JSON string",
       R"({"name": " read_file ", "arguments": "{\"path\": \"a\"}"})",
       {{"read_file", R"({"path":"a"})", "pseudo_read_file_0"}}},
      {"the same call in two fences",
       "first\n```json\n{\"name\":\"zelk_glob\",\"arguments\":{\"pattern\":\"*\"}}\n```\n"
       "again\n```\n{\"name\":\"zelk_glob\",\"arguments\":{\"pattern\":\"*\"}}\n```",
       {{"zelk_glob", R"({"pattern":"*"})", "pseudo_zelk_glob_0"}}},
      {"a fence tagged Json does not parse", "```Json\n{\"name\":\"glob\"}\n```", {}},
      {"an unclosed fence gives no candidate", "```json\n{\"name\":\"glob\"}", {}},
      {"an object inside prose is no candidate",
       "I will call {\"name\":\"read_file\",\"arguments\":{}} now",
       {}},
      {"OpenAI style keeps ids",
       R"({"tool_calls":[{"id":"call_1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"x\"}"}},
                         {"id":"call_2","type":"function","function":{"name":"glob","arguments":{"pattern":"*.rs"}}}]})",
       {{"read_file", R"({"path":"x"})", "call_1"}, {"glob", R"({"pattern":"*.rs"})", "call_2"}}},
      {"tool_calls not an array: the object itself is the call; toolCalls unread",
       R"({"tool_calls":"x","toolCalls":[{"name":"glob"}],"name":"read_file"})",
       {{"read_file", "{}", "pseudo_read_file_0"}}},
      {"an empty tool_calls array gives nothing",
       R"({"tool_calls":[],"name":"read_file","arguments":{}})",
       {}},
      {"a bare key beside tool is no argument",
       R"({"tool":"zelk_glob","pattern":"*"})",
       {{"zelk_glob", "{}", "pseudo_zelk_glob_0"}}},
      {"function as a string names nothing", R"({"function":"read_file"})", {}},
      {"a name of another type falls through to the next key",
       R"({"name":5,"tool_name":"glob","params":{"b":1,"a":2}})",
       {{"glob", R"({"a":2,"b":1})", "pseudo_glob_0"}}},
      {"the function object's name wins, the id comes from the outer object",
       R"({"id":"outer","name":"glob","function":{"name":"read_file","id":"inner","input":"p"}})",
       {{"read_file", "p", "outer"}}},
      {"an unknown name is dropped alone",
       R"([{"name":"rm_rf"},{"name":"glob","args":null}])",
       {{"glob", "{}", "pseudo_glob_0"}}},
      {"names as the tool catalogue reads them",
       R"([{"name":"WEB_SEARCH","arguments":{"query":"q"}},{"name":"mcp__morvek__web_search"},
           {"name":"Read_File"},{"name":"zelk_zelk_read_file"},{"name":"zelk_"}])",
       {{"WEB_SEARCH", R"({"query":"q"})", "pseudo_WEB_SEARCH_0"},
        {"mcp__morvek__web_search", "{}", "pseudo_mcp__morvek__web_search_1"}}},
      {"number arguments", R"({"name":"glob","arguments":5})", {{"glob", "5", "pseudo_glob_0"}}},
      {"array arguments",
       R"({"name":"glob","arguments":[1, "a"]})",
       {{"glob", R"([1,"a"])", "pseudo_glob_0"}}},
      {"a string holding an array text",
       R"({"name":"glob","arguments":"  [1, 2]  "})",
       {{"glob", "[1, 2]", "pseudo_glob_0"}}},
      {"JSON text wrapped in JSON strings twice",
       R"({"name":"glob","arguments":"\"{\\\"b\\\": 1, \\\"a\\\": 2}\""})",
       {{"glob", R"({"a":2,"b":1})", "pseudo_glob_0"}}},
  };
  for (const auto& c : cases) check(c);
}

// Covers calls written like code. If the parentheses hold no JSON object, the quoted literals
// inside are matched to keys by position, depending on the tool: for zelk_search_files('main',
// 'src') the first is pattern and the second path. Too few literals can mean no call, as for
// zelk_edit_file with two.
TEST(RecoverTextToolCalls, CallExpressions) {
  // An expression that fails does not end the search. In zelk_glob( zelk_read_file('inner') the
  // only closing parenthesis belongs to the inner call, so the outer one gives nothing and the
  // inner one is still found. The single-quoted object is not JSON, so its literals are path and
  // a.txt, and the first becomes the path.
  const Case cases[] = {
      {"keyword form",
       "zelk_read_file(path='src/main.rs')",
       {{"zelk_read_file", R"({"path":"src/main.rs"})", "pseudo_zelk_read_file_0"}}},
      {"no arguments", "zelk_read_file()", {{"zelk_read_file", "{}", "pseudo_zelk_read_file_0"}}},
      {"a JSON object inside",
       R"(zelk_glob( {"pattern": "*.md"} ))",
       {{"zelk_glob", R"({"pattern":"*.md"})", "pseudo_zelk_glob_0"}}},
      {"single-quoted object: its literals",
       "zelk_read_file({'path': 'a.txt'})",
       {{"zelk_read_file", R"({"path":"path"})", "pseudo_zelk_read_file_0"}}},
      {"edit with two literals gives nothing", "zelk_edit_file('a.txt', 'x')", {}},
      {"edit with three",
       "zelk_edit_file('a.txt', \"x\", 'y')",
       {{"zelk_edit_file", R"({"new_string":"y","old_string":"x","path":"a.txt"})",
         "pseudo_zelk_edit_file_0"}}},
      {"write needs two",
       "zelk_write_file('a') zelk_write_file('a', 'body', 'extra')",
       {{"zelk_write_file", R"({"content":"body","path":"a"})", "pseudo_zelk_write_file_0"}}},
      {"search with one literal",
       "zelk_search_files('main')",
       {{"zelk_search_files", R"({"pattern":"main"})", "pseudo_zelk_search_files_0"}}},
      {"search with two",
       "zelk_search_files('main', 'src')",
       {{"zelk_search_files", R"({"path":"src","pattern":"main"})", "pseudo_zelk_search_files_0"}}},
      {"search with none", "zelk_search_files()", {}},
      {"other tools: args or input",
       "zelk_git_diff('a', 'b') zelk_glob('**/*.rs') zelk_git_diff()",
       {{"zelk_git_diff", R"({"args":["a","b"]})", "pseudo_zelk_git_diff_0"},
        {"zelk_glob", R"({"input":"**/*.rs"})", "pseudo_zelk_glob_1"},
        {"zelk_git_diff", "{}", "pseudo_zelk_git_diff_2"}}},
      {"escapes in literals",
       R"(zelk_terminal_exec('ls -la\n') zelk_terminal_send("say \"hi\"\t"))",
       {{"zelk_terminal_exec", R"({"command":"ls -la\n"})", "pseudo_zelk_terminal_exec_0"},
        {"zelk_terminal_send", R"({"text":"say \"hi\"\t"})", "pseudo_zelk_terminal_send_1"}}},
      {"terminal exec without a literal", "zelk_terminal_exec(ls)", {}},
      {"inside a fence of any language",
       "```bash\nzelk_list_files('src')\n```",
       {{"zelk_list_files", R"({"path":"src"})", "pseudo_zelk_list_files_0"}}},
      {"a quoted parenthesis does not close",
       "zelk_read_file('a)b.txt')",
       {{"zelk_read_file", R"({"path":"a)b.txt"})", "pseudo_zelk_read_file_0"}}},
      {"an unclosed expression: the search resumes inside it",
       "zelk_glob( zelk_read_file('inner')",
       {{"zelk_read_file", R"({"path":"inner"})", "pseudo_zelk_read_file_0"}}},
      {"not a tool: resumes after its parenthesis",
       "zelk_read_file_v2('x') zelk_glob('y')",
       {{"zelk_glob", R"({"input":"y"})", "pseudo_zelk_glob_0"}}},
      {"text before the name is not examined",
       "xzelk_read_file('a')",
       {{"zelk_read_file", R"({"path":"a"})", "pseudo_zelk_read_file_0"}}},
      {"white space before the parenthesis, but nothing else",
       "zelk_read_file \u3000 ('a') zelk_glob: ('b')",
       {{"zelk_read_file", R"({"path":"a"})", "pseudo_zelk_read_file_0"}}},
      {"non-ASCII literals and text around",
       "Je lis \u00e7a : zelk_read_file('r\u00e9sum\u00e9/\u6587\u4ef6.txt') \U0001F600",
       {{"zelk_read_file", "{\"path\":\"r\u00e9sum\u00e9/\u6587\u4ef6.txt\"}",
         "pseudo_zelk_read_file_0"}}},
  };
  for (const auto& c : cases) check(c);
}

// Covers blocks in DSML tags, where each parameter tag gives one argument key. Values are trimmed,
// and one that parses as JSON keeps that type: "42" becomes the number 42, while src/main.rs stays
// a string.
TEST(RecoverTextToolCalls, DsmlInvokeBlocks) {
  // U+FF5C, the full-width vertical bar that the tags must carry. A row below uses the ASCII bar
  // instead and expects no call.
  const std::string bar = "\uFF5C";
  const auto invoke = [&](const std::string& name, const std::string& params) {
    return "<" + bar + "DSML" + bar + "invoke name=\"" + name + "\">" + params + "</" + bar +
           "DSML" + bar + "invoke>";
  };
  // The attribute string="true" is the same on each parameter, yet numbers and objects are
  // expected back typed, so the type rests on the value's text alone.
  const auto param = [&](const std::string& name, const std::string& value) {
    return "<" + bar + "DSML" + bar + "parameter name=\"" + name + "\" string=\"true\">" + value +
           "</" + bar + "DSML" + bar + "parameter>";
  };
  // The value <b>bold</b> rest ends at the first </, whatever tag that closes, which leaves
  // <b>bold. The nameless block ends at its own closing tag, so it must not swallow the name or
  // parameters of the block behind it.
  const Case cases[] = {
      {"JSON values keep their type",
       invoke("zelk_read_file", param("path", " src/main.rs ") + param("limit", "42") +
                                    param("flags", "{\"a\": [true, null]}")),
       {{"zelk_read_file", R"({"flags":{"a":[true,null]},"limit":42,"path":"src/main.rs"})",
         "pseudo_zelk_read_file_0"}}},
      {"a value holding HTML is cut at its first </",
       invoke("zelk_write_file", param("content", "<b>bold</b> rest")),
       {{"zelk_write_file", R"({"content":"<b>bold"})", "pseudo_zelk_write_file_0"}}},
      {"a later parameter replaces an earlier one",
       invoke("glob", param("pattern", "a") + param("pattern", "b")),
       {{"glob", R"({"pattern":"b"})", "pseudo_glob_0"}}},
      {"no parameters", invoke("glob", ""), {{"glob", "{}", "pseudo_glob_0"}}},
      {"the ASCII-bar form gives no call", "<|DSML|invoke name=\"glob\"></|DSML|invoke>", {}},
      {"an unknown tool gives no call", invoke("format_disk", ""), {}},
      {"a nameless invoke closed before a named one",
       "<" + bar + "DSML" + bar + "invoke></" + bar + "DSML" + bar + "invoke>" +
           invoke("glob", param("pattern", "*")),
       {{"glob", R"({"pattern":"*"})", "pseudo_glob_0"}}},
      {"an invoke that is never closed", "<" + bar + "DSML" + bar + "invoke name=\"glob\">", {}},
  };
  for (const auto& c : cases) check(c);
}

// Ids are numbered by place in the final list, after the three forms are joined and repeats
// removed. Here zelk_list_files holds place 0 with its own id, the first zelk_read_file('a') gets
// 1, its repeat is dropped, 'b' gets 2 and zelk_glob gets 3.
TEST(RecoverTextToolCalls, OrderIsJsonThenExpressionsThenDsmlAndRepeatsGo) {
  const std::string bar = "\uFF5C";
  // The DSML block stands first in the text but must come out last, so a result in text order
  // would fail. The bare word read_file has no parentheses and gives nothing.
  const std::string reply = "<" + bar + "DSML" + bar + "invoke name=\"zelk_glob\"></" + bar +
                            "DSML" + bar +
                            "invoke>\nzelk_read_file('a')\n"
                            "```json\n{\"id\":\"given\",\"name\":\"zelk_list_files\"}\n```\n"
                            "zelk_read_file('a') read_file zelk_read_file('b')";
  const Case c{"mixed",
               reply,
               {{"zelk_list_files", "{}", "given"},
                {"zelk_read_file", R"({"path":"a"})", "pseudo_zelk_read_file_1"},
                {"zelk_read_file", R"({"path":"b"})", "pseudo_zelk_read_file_2"},
                {"zelk_glob", "{}", "pseudo_zelk_glob_3"}}};
  check(c);
  // The filter compares names as written: the short and the full name are two calls.
  const auto both = recover_text_tool_calls(
      R"([{"name":"read_file","arguments":{}},{"name":"zelk_read_file","arguments":{}}])");
  EXPECT_EQ(both.size(), 2u);
}

// Blank text becomes {}, text that is not JSON is only trimmed, and a JSON string is unwrapped
// until something else is left. An object is rewritten, but the array text [1, 2] keeps its space.
// A string of two spaces unwraps to blank text and so ends as {}.
TEST(NormalizeArgumentsText, UnwrapsStringsAndSortsObjects) {
  const std::pair<std::string, std::string> cases[] = {
      {"   ", "{}"},
      {R"( {"b":1,"a":{"d":2,"c":3}} )", R"({"a":{"c":3,"d":2},"b":1})"},
      {R"("\"{\\\"x\\\":1}\"")", R"({"x":1})"},
      {"not json at all ", "not json at all"},
      {"null", "null"},
      {"[1, 2]", "[1, 2]"},
      {R"("  ")", "{}"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_arguments_text(in), out) << in;
}

}  // namespace
}  // namespace zelk::prompt
