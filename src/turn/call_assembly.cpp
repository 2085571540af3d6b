#include "turn/call_assembly.h"

#include "prompt/strip_tool_markup.h"
#include "prompt/text_tool_calls.h"
#include "text/uuid.h"
#include "tools/names.h"

namespace zelk::turn {

void CallAssembly::add(const std::vector<provider::ToolCall>& fragments) {
  std::uint64_t position = 0;
  for (const auto& fragment : fragments) {
    const std::uint64_t key = key_of(fragment, position++);
    auto [it, inserted] = drafts_.try_emplace(key);
    if (inserted) order_.push_back(key);
    Draft& draft = it->second;
    if (!fragment.id.empty()) draft.id = fragment.id;
    if (!fragment.call_type.empty()) draft.type = fragment.call_type;
    if (!fragment.name.empty()) draft.name = fragment.name;
    draft.arguments += fragment.arguments;
  }
}

std::vector<provider::ToolCall> CallAssembly::finish() const {
  std::vector<provider::ToolCall> calls;
  for (std::uint64_t key : order_) {
    const Draft& draft = drafts_.at(key);
    if (draft.name.empty()) continue;
    provider::ToolCall call;
    call.id = draft.id.empty() ? text::Uuid::new_v4().to_string() : draft.id;
    call.call_type = draft.type;
    call.name = draft.name;
    call.arguments = draft.arguments;
    calls.push_back(std::move(call));
  }
  return calls;
}

std::uint64_t CallAssembly::key_of(const provider::ToolCall& fragment,
                                   std::uint64_t position) const {
  if (!fragment.id.empty()) {
    std::uint64_t h = 0;
    for (unsigned char byte : fragment.id) h = h * 31 + byte;
    return h;
  }
  // A fragment with neither id nor name continues the latest call.
  if (fragment.name.empty() && !order_.empty()) return order_.back();
  return position;
}

std::vector<provider::ToolCall> round_tool_calls(const CallAssembly& assembly,
                                                 const std::string& reasoning_text,
                                                 std::string& round_text) {
  std::vector<provider::ToolCall> calls = assembly.finish();
  if (!calls.empty()) return calls;
  calls = prompt::recover_text_tool_calls(
      reasoning_text + "\n" + round_text,
      [](std::string_view name) { return tools::parse_tool_name(name).has_value(); });
  if (!calls.empty()) round_text = prompt::strip_pseudo_tool_markup(round_text);
  return calls;
}

}  // namespace zelk::turn
