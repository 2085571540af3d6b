// Replies to the prose left once their tool-call markup is gone, as a table.
#include "prompt/strip_tool_markup.h"

#include <gtest/gtest.h>

namespace zelk::prompt {
namespace {

TEST(StripPseudoToolMarkup, LeavesTheProse) {
  const std::string bar = "\uFF5C";
  const std::string open = "<" + bar + "DSML" + bar + "invoke name=\"glob\">";
  const std::string close = "</" + bar + "DSML" + bar + "invoke>";
  const std::string ascii_open = "<|DSML|invoke name=\"glob\">";
  const std::string ascii_close = "</|DSML|invoke>";
  struct Case {
    const char* what;
    std::string reply;
    std::string prose;
  };
  const Case cases[] = {
      {"only a fenced call", "```json\n{\"name\":\"read_file\"}\n```", ""},
      {"sentence, blank, fence, blank", "Let me look.\n\n```json\n{}\n```\n\n", "Let me look."},
      {"a fence of any language goes", "Run:\n```bash\nls -la\n```\nthen done",
       "Run:\n\nthen done"},
      {"an unclosed fence takes the rest", "Before\n```python\nprint(1)\nmore", "Before"},
      {"an expression mid-sentence", "I will zelk_read_file('a.txt') now.", "I will  now."},
      {"a name without parentheses stays", "Use zelk_read_file for that.",
       "Use zelk_read_file for that."},
      {"a space before the parenthesis", "x zelk_read_file ('a.txt') y", "x  y"},
      {"a colon before the parenthesis", "zelk_read_file: ('a.txt')", "zelk_read_file: ('a.txt')"},
      {"a quoted ) does not end it", "a zelk_glob(')' , \"(\") b", "a  b"},
      {"any zelk_ name goes, remark and all", "see zelk_glob (lists files) here", "see  here"},
      {"an unclosed expression keeps the rest, later ones too",
       "keep zelk_glob('a' zelk_read_file('b')", "keep zelk_glob('a' zelk_read_file('b')"},
      {"DSML block goes", "Now " + open + "body" + close + " done", "Now  done"},
      {"full-width opening closed by the ASCII marker", "a " + open + "x" + ascii_close + " b",
       "a  b"},
      {"a later full-width closing marker wins",
       "a " + open + "x" + ascii_close + " mid " + close + " b", "a  b"},
      {"an ASCII block before a full-width one stays",
       ascii_open + "1" + ascii_close + " | " + open + "2" + close,
       ascii_open + "1" + ascii_close + " |"},
      {"markup around the invoke stays",
       "<" + bar + "DSML" + bar + "function_calls>" + open + close + "</" + bar + "DSML" + bar +
           "function_calls>",
       "<" + bar + "DSML" + bar + "function_calls></" + bar + "DSML" + bar + "function_calls>"},
      {"an unclosed DSML marker keeps everything from it", "a\n" + open + "tail",
       "a\n" + open + "tail"},
      {"phrases go, the rest of their line stays",
       "I need to call the tool. Reading.\nCalling tool: zelk_read_file\n"
       "I need to run the command using the zelk_terminal_exec tool.",
       "Reading.\n zelk_read_file"},
      {"a lone calling-tool line leaves the name", "Calling tool: zelk_glob", "zelk_glob"},
      {"blank lines fold, trailing spaces go, indentation stays",
       "\n\n  First  \n\n\n\n   indented\t\r\nlast \r\n\n", "First\n\n   indented\nlast"},
      {"non-ASCII prose around markup",
       "R\u00e9sum\u00e9 \u2014 zelk_read_file('\u6587\u4ef6') \U0001F600\n```\nx\n```\nfin",
       "R\u00e9sum\u00e9 \u2014  \U0001F600\n\nfin"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_pseudo_tool_markup(c.reply), c.prose) << c.what;
}

}  // namespace
}  // namespace zelk::prompt
