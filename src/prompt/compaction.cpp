/*
 * Turns messages cut from a conversation into one short digest text. A single pass clips user and
 * assistant texts to their role's budget, gathers them in message order and tallies tool names;
 * what was gathered then becomes up to three sections, joined by blank lines. The input is only
 * read, and a section with nothing in it is left out, so the digest can be empty.
 */
#include "prompt/compaction.h"

#include <algorithm>
#include <map>

#include "text/utf8.h"

namespace zelk::prompt {

namespace {

constexpr std::size_t kUserChars = 1200;
constexpr std::size_t kAssistantChars = 2000;
constexpr std::size_t kToolEntries = 8;

std::string section(std::string_view heading, const std::vector<std::string>& items) {
  std::string out(heading);
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += "\n- ";
    out += items[i];
  }
  return out;
}

}  // namespace

std::string truncate_keep_head_tail(std::string_view text, std::size_t budget) {
  const auto trimmed = text::trim_whitespace(text);
  const std::size_t total = text::count_chars(trimmed);
  if (budget <= 64 || total <= budget) return std::string(trimmed);
  const std::string marker =
      "\n[\u2026 " + std::to_string(total - budget) + " chars omitted \u2026]\n";
  const std::size_t marker_chars = text::count_chars(marker);
  // The comparison has to come before the subtraction: both values are unsigned, and a marker
  // longer than the budget would make the difference wrap to a huge number.
  if (budget <= marker_chars || budget - marker_chars <= 32) return std::string(trimmed);
  const std::size_t room = budget - marker_chars;
  // Two thirds go to the head and the rest to the tail. For 2000 characters and a budget of 1200
  // the marker takes 25, so room is 1175, head 783 and tail 392, which with the marker make 1200
  // again.
  const std::size_t head = 2 * room / 3;
  return std::string(text::take_chars(trimmed, head)) + marker +
         std::string(text::take_last_chars(trimmed, room - head));
}

std::string summarize_for_compaction(const std::vector<conversation::Message>& removed) {
  std::vector<std::string> goals;
  std::vector<std::string> outcomes;
  std::map<std::string, std::size_t> uses;
  for (const auto& message : removed) {
    if (message.role == conversation::Role::User) {
      auto item = truncate_keep_head_tail(message.content, kUserChars);
      if (!item.empty()) goals.push_back(std::move(item));
    } else if (message.role == conversation::Role::Assistant) {
      auto item = truncate_keep_head_tail(message.content, kAssistantChars);
      if (!item.empty()) outcomes.push_back(std::move(item));
    }
    // Outside the role branches, so a tool name counts whatever the message's role and even when
    // its content is empty.
    if (message.tool_name) ++uses[*message.tool_name];
  }

  std::vector<std::string> sections;
  if (!goals.empty()) sections.push_back(section("User goals:", goals));
  if (!outcomes.empty()) sections.push_back(section("Assistant outcomes:", outcomes));
  if (!uses.empty()) {
    // The map walks names in byte order; a stable sort by count keeps it among equals.
    std::vector<std::pair<std::string, std::size_t>> ranked(uses.begin(), uses.end());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string tools = "Tools used: ";
    for (std::size_t i = 0; i < ranked.size() && i < kToolEntries; ++i) {
      if (i > 0) tools += ", ";
      tools += ranked[i].first + " (" + std::to_string(ranked[i].second) + ")";
    }
    sections.push_back(std::move(tools));
  }
  std::string digest;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) digest += "\n\n";
    digest += sections[i];
  }
  return digest;
}

}  // namespace zelk::prompt
