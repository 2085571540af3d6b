/*
 * Merges streamed tool-call fragments into whole calls. Each fragment is matched to a draft by
 * stream index, id or position within its delta, then folded in; finish() copies the named drafts
 * out. The maps store positions in drafts_, not pointers, because the vector may move its elements
 * as it grows. round_tool_calls reads calls out of the model's text only when the assembly yields
 * none.
 */
#include "turn/call_assembly.h"

#include "prompt/strip_tool_markup.h"
#include "prompt/text_tool_calls.h"
#include "text/uuid.h"
#include "tools/names.h"

namespace zelk::turn {

void CallAssembly::add(const std::vector<provider::ToolCall>& fragments) {
  std::size_t position = 0;
  for (const auto& fragment : fragments) {
    Draft& draft = draft_for(fragment, position++);
    // Id, type and name are replaced only by non-empty values, so a later fragment carrying just
    // arguments leaves them intact. Arguments are appended: `{"a":` followed by `1}` gives
    // `{"a":1}`.
    if (!fragment.id.empty()) draft.id = fragment.id;
    if (!fragment.call_type.empty()) draft.type = fragment.call_type;
    if (!fragment.name.empty()) draft.name = fragment.name;
    draft.arguments += fragment.arguments;
  }
}

std::vector<provider::ToolCall> CallAssembly::finish() const {
  std::vector<provider::ToolCall> calls;
  for (const Draft& draft : drafts_) {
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

CallAssembly::Draft& CallAssembly::draft_for(const provider::ToolCall& fragment,
                                             std::size_t position) {
  if (fragment.index) return draft_at_index(*fragment.index, fragment.id);
  if (!fragment.id.empty()) return draft_with_id(fragment.id);
  if (fragment.name.empty() && !drafts_.empty()) return drafts_.back();
  if (auto it = by_position_.find(position); it != by_position_.end()) return drafts_[it->second];
  // The size before the append is the position the new draft will take, so this must come before
  // new_draft().
  by_position_[position] = drafts_.size();
  return new_draft();
}

CallAssembly::Draft& CallAssembly::draft_at_index(std::uint32_t index, const std::string& id) {
  auto at = by_index_.find(index);
  // With index 0 held by id "a", a fragment with index 0 and id "b" counts as another call; one
  // with no id, or with "a", continues the first.
  const bool taken_by_another =
      at != by_index_.end() && !id.empty() && !drafts_[at->second].id.empty() &&
      drafts_[at->second].id != id;
  if (at == by_index_.end() || taken_by_another) {
    Draft& draft = id.empty() ? new_draft() : draft_with_id(id);
    by_index_[index] = static_cast<std::size_t>(&draft - drafts_.data());
    return draft;
  }
  // The id may arrive after the index was taken; noting it here lets later fragments that carry
  // only the id find this draft.
  if (!id.empty()) by_id_.try_emplace(id, at->second);
  return drafts_[at->second];
}

CallAssembly::Draft& CallAssembly::draft_with_id(const std::string& id) {
  auto [it, inserted] = by_id_.try_emplace(id, drafts_.size());
  if (inserted) return new_draft();
  return drafts_[it->second];
}

// The reference is good only until the next append, which may reallocate drafts_.
CallAssembly::Draft& CallAssembly::new_draft() {
  return drafts_.emplace_back();
}

std::vector<provider::ToolCall> round_tool_calls(const CallAssembly& assembly,
                                                 const std::string& reasoning_text,
                                                 std::string& round_text) {
  std::vector<provider::ToolCall> calls = assembly.finish();
  if (!calls.empty()) return calls;
  calls = prompt::recover_text_tool_calls(
      reasoning_text + "\n" + round_text,
      [](std::string_view name) { return tools::parse_tool_name(name).has_value(); });
  // The text is stripped only if a call was recovered, so an ordinary reply stays as the model
  // wrote it.
  if (!calls.empty()) round_text = prompt::strip_pseudo_tool_markup(round_text);
  return calls;
}

}  // namespace zelk::turn
