// libFuzzer target for the recovery and the stripping of tool calls written as reply text
// (built by scripts/fuzz). Neither may fail; stripping only ever removes text; every call
// recovered names an accepted tool, has an id and has argument text; and the parenthesis
// table agrees with a plain scan wherever it is asked. The same text also goes through the
// mention parser and the head-and-tail clip, whose result is the budget long when it clips.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "prompt/call_expressions.h"
#include "prompt/compaction.h"
#include "prompt/mentions.h"
#include "prompt/strip_tool_markup.h"
#include "prompt/text_tool_calls.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const auto& call : zelk::prompt::recover_text_tool_calls(text)) {
    if (!zelk::prompt::is_tool_name(call.name) || call.id.empty() || call.arguments.empty())
      std::abort();
  }
  if (zelk::prompt::strip_pseudo_tool_markup(text).size() > text.size()) std::abort();

  // Force the table on (an unclosed "(" at the end fails first), then compare.
  std::string unclosed(text);
  unclosed += '(';
  zelk::prompt::ParenMatcher matcher(unclosed);
  if (matcher.close_of(text.size())) std::abort();
  for (std::size_t open = 0; open < text.size(); ++open) {
    if (text[open] != '(') continue;
    if (matcher.close_of(open) != zelk::prompt::scan_close_paren(unclosed, open)) std::abort();
  }
  for (const auto& mention : zelk::prompt::parse_mentions(text)) {
    if (mention.value.size() > text.size()) std::abort();
  }

  const std::size_t budget = size == 0 ? 0 : data[0];
  const auto trimmed = zelk::text::count_chars(zelk::text::trim_whitespace(text));
  const auto clipped = zelk::text::count_chars(zelk::prompt::truncate_keep_head_tail(text, budget));
  if (clipped != trimmed && clipped != budget) std::abort();
  return 0;
}
