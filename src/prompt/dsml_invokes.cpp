#include "prompt/dsml_invokes.h"

#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "prompt/cached_find.h"
#include "text/utf8.h"

namespace zelk::prompt {

namespace {

using nlohmann::json;

constexpr std::string_view kInvoke = "DSML\uFF5Cinvoke";
constexpr std::string_view kInvokeEnd = "DSML\uFF5Cinvoke>";
constexpr std::string_view kParameter = "DSML\uFF5Cparameter";
constexpr std::string_view kNameAttribute = "name=\"";

json parameters(std::string_view body) {
  json arguments = json::object();
  // Every search moves forward only, so remembered answers keep the walk linear however
  // many broken parameter tags the body holds.
  CachedFind marker(body, kParameter);
  CachedFind name_attribute(body, kNameAttribute);
  CachedFind quote(body, "\"");
  CachedFind tag_end(body, ">");
  CachedFind value_end(body, "</");
  std::size_t from = 0;
  std::size_t at;
  while ((at = marker(from)) != std::string_view::npos) {
    from = at + kParameter.size();  // where to look again when this tag is broken
    const auto attribute = name_attribute(from);
    if (attribute == std::string_view::npos) continue;
    const auto name_begin = attribute + kNameAttribute.size();
    const auto name_end = quote(name_begin);
    if (name_end == std::string_view::npos) continue;
    const auto gt = tag_end(name_end + 1);
    if (gt == std::string_view::npos) continue;
    const auto end = value_end(gt + 1);
    if (end == std::string_view::npos) continue;
    const auto value = text::trim_whitespace(body.substr(gt + 1, end - gt - 1));
    auto parsed = zelk::json::parse_text(value);
    arguments[std::string(body.substr(name_begin, name_end - name_begin))] =
        parsed ? std::move(*parsed) : json(std::string(value));
    from = end;
  }
  return arguments;
}

}  // namespace

void dsml_invoke_calls(std::string_view text, std::vector<provider::ToolCall>& calls,
                       const ToolNameAccepted& accepted) {
  CachedFind invoke(text, kInvoke);
  CachedFind name_attribute(text, kNameAttribute);
  CachedFind quote(text, "\"");
  CachedFind invoke_end(text, kInvokeEnd);
  std::size_t cursor = 0;
  std::size_t at;
  while ((at = invoke(cursor)) != std::string_view::npos) {
    cursor = at + kInvoke.size();
    const auto attribute = name_attribute(cursor);
    if (attribute == std::string_view::npos) continue;
    const auto name_begin = attribute + kNameAttribute.size();
    const auto name_end = quote(name_begin);
    if (name_end == std::string_view::npos) continue;
    const auto close = invoke_end(cursor);
    // A closing marker before the name's end belongs to an earlier, nameless invoke: this
    // one has no body, and the search goes on after its marker.
    if (close == std::string_view::npos || close < name_end) continue;
    auto arguments = parameters(text.substr(name_end, close - name_end));
    if (auto call = make_text_tool_call(std::nullopt,
                                        std::string(text.substr(name_begin, name_end - name_begin)),
                                        arguments, accepted)) {
      calls.push_back(std::move(*call));
    }
    cursor = close + kInvokeEnd.size();
  }
}

}  // namespace zelk::prompt
