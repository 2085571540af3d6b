/*
 * Reads text keys out of JSON values to order spooled cards and skill entries, moves matching
 * skill files to the front, and picks one workspace out of a list. Both JSON sorts read their keys
 * through json_key_text, so a value of the wrong shape sorts as an empty key and does not throw.
 * The workspace lookups take their list by value, so they can move the first match out of their
 * own copy.
 */
#include "conversation/listing_orders.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "text/ascii.h"

namespace zelk::conversation {

std::string_view json_key_text(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  // The type test must come before get_ref, which throws when the value is not a string. The
  // returned view points into `value`, so it must not outlive that string.
  if (it == value.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

void sort_spool_cards(std::vector<nlohmann::json>& cards) {
  sort_by_text_descending(cards,
                          [](const nlohmann::json& c) { return json_key_text(c, "createdAt"); });
}

void sort_skill_entries(std::vector<nlohmann::json>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const nlohmann::json& a, const nlohmann::json& b) {
                     const auto sa = json_key_text(a, "source");
                     const auto sb = json_key_text(b, "source");
                     if (sa != sb) return sa < sb;
                     return json_key_text(a, "name") < json_key_text(b, "name");
                   });
}

bool skill_file_matches(std::string_view path, std::string_view name) {
  const auto stem = std::filesystem::path(path).stem().string();
  // "skills/Review.md" has the stem "Review" and matches "review". An empty path gives an empty
  // stem, which would otherwise equal an empty name.
  return !stem.empty() && text::ascii_equals_nocase(stem, name);
}

void sort_skill_files(std::vector<SkillFileCandidate>& candidates, std::string_view name) {
  std::stable_partition(candidates.begin(), candidates.end(), [&](const SkillFileCandidate& c) {
    return skill_file_matches(c.path, name);
  });
}

std::optional<workspace::WorkspaceSummary> find_active_workspace(
    std::vector<workspace::WorkspaceSummary> summaries) {
  for (auto& s : summaries) {
    if (s.active) return std::move(s);
  }
  return std::nullopt;
}

std::optional<workspace::WorkspaceSummary> find_workspace_by_handle(
    std::vector<workspace::WorkspaceSummary> summaries, std::string_view handle) {
  for (auto& s : summaries) {
    if (s.handle == handle) return std::move(s);
  }
  return std::nullopt;
}

std::optional<workspace::WorkspaceSummary> find_conversation_workspace(
    std::vector<workspace::WorkspaceSummary> summaries, std::string_view workspace_id) {
  for (auto& s : summaries) {
    if (s.handle == workspace_id || (s.project_path && *s.project_path == workspace_id)) {
      return std::move(s);
    }
  }
  return std::nullopt;
}

std::string io_error_to_string(const std::error_code& error) {
  return error.message();
}

}  // namespace zelk::conversation
