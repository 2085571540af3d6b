#pragma once
// The fixed orders of listed things and the shared workspace lookups. Texts compare byte by
// byte (std::string's comparison is unsigned per byte), every sort is stable, and a key
// missing from a JSON value counts as the empty text, which comes first.
#include <algorithm>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "workspace/summary.h"

namespace zelk::conversation {

// The text under `key` when `value` is an object holding a string there, else "".
std::string_view json_key_text(const nlohmann::json& value, std::string_view key);

// Stable sorts by a text key. `key` answers something convertible to std::string_view.
template <typename T, typename Key>
void sort_by_text_ascending(std::vector<T>& items, Key key) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return std::string_view(key(a)) < std::string_view(key(b));
  });
}

template <typename T, typename Key>
void sort_by_text_descending(std::vector<T>& items, Key key) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return std::string_view(key(b)) < std::string_view(key(a));
  });
}

// Spooled cards, newest `createdAt` first; cards without one go last.
void sort_spool_cards(std::vector<nlohmann::json>& cards);
// Skill entries by `source`, then `name`, ascending.
void sort_skill_entries(std::vector<nlohmann::json>& entries);

// A skill file candidate: where it was found and its path.
struct SkillFileCandidate {
  std::string source;
  std::string path;
};
// True when the file's stem equals `name`, ASCII letters compared without regard to case.
bool skill_file_matches(std::string_view path, std::string_view name);
// Matching candidates first; both groups keep their discovery order.
void sort_skill_files(std::vector<SkillFileCandidate>& candidates, std::string_view name);

std::optional<workspace::WorkspaceSummary> find_active_workspace(
    std::vector<workspace::WorkspaceSummary> summaries);
// Exact, byte for byte.
std::optional<workspace::WorkspaceSummary> find_workspace_by_handle(
    std::vector<workspace::WorkspaceSummary> summaries, std::string_view handle);
// A conversation's `workspace_id` holds the workspace folder; older bodies may hold a
// handle. The first summary whose handle or project path equals it exactly.
std::optional<workspace::WorkspaceSummary> find_conversation_workspace(
    std::vector<workspace::WorkspaceSummary> summaries, std::string_view workspace_id);

std::string io_error_to_string(const std::error_code& error);

}  // namespace zelk::conversation
