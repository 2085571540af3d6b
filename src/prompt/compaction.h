#pragma once
// Shortening long conversations: a character-budget clip that keeps both ends of a text,
// and the digest that replaces the oldest messages.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/records.h"

namespace zelk::prompt {

// `text` trimmed, and when longer than `budget` characters its head and tail around a
// marker naming the omitted count, `budget` characters in all. Budgets of 64 or less, and
// budgets too small to leave room beside the marker, keep the trimmed text whole.
std::string truncate_keep_head_tail(std::string_view text, std::size_t budget);

// "User goals:", "Assistant outcomes:" and "Tools used:" sections over the removed
// messages, oldest first; empty when none of them has anything to say.
std::string summarize_for_compaction(const std::vector<conversation::Message>& removed);

}  // namespace zelk::prompt
