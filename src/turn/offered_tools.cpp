/*
 * Builds the tool catalogue of a conversation mode when it is first asked for and hands out the
 * same shared list afterwards. The two static arrays run parallel to kModes, so the index of a
 * mode picks both its once flag and its slot.
 */
#include "turn/offered_tools.h"

#include <array>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tools/catalogue.h"

namespace zelk::turn {
namespace {

using conversation::ConversationMode;

constexpr std::array kModes = {ConversationMode::Chat, ConversationMode::Agent,
                               ConversationMode::Plan, ConversationMode::Execute};

std::shared_ptr<const provider::ToolList> build(ConversationMode mode) {
  auto catalogue = tools::build_tool_catalog(true, mode);
  if (!catalogue || catalogue->empty()) return nullptr;
  return provider::make_tool_list(std::move(*catalogue));
}

}  // namespace

std::shared_ptr<const provider::ToolList> offered_tool_list(bool tools_enabled,
                                                            ConversationMode mode) {
  if (!tools_enabled) return nullptr;
  static std::array<std::once_flag, kModes.size()> once;
  static std::array<std::shared_ptr<const provider::ToolList>, kModes.size()> lists;
  for (std::size_t i = 0; i < kModes.size(); ++i) {
    if (kModes[i] != mode) continue;
    // A null list is kept like a full one, since the flag is spent either way. If build throws,
    // the flag stays unset and the next call tries again.
    std::call_once(once[i], [i] { lists[i] = build(kModes[i]); });
    return lists[i];
  }
  // A mode value outside the four is not cached.
  return build(mode);
}

}  // namespace zelk::turn
