#pragma once
// Automation files: Markdown files with a small front matter in a workspace's
// ".zelk/automations" folder, read into definitions; and the rule by which a workspace root
// enters the daemon's registry.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automations/daemon_files.h"
#include "automations/schedule.h"

namespace zelk::automations {

struct AutomationDefinition {
  std::string slug;
  std::string name;
  std::string schedule;  // as written
  std::optional<AutomationSchedule> parsed_schedule;
  bool enabled = true;
  std::optional<std::string> preset;
  std::optional<std::int64_t> budget_minutes;
  std::string prompt;
  std::string path;
};

// Every automation of `root`, sorted by slug (stable); what cannot be read is left out.
std::vector<AutomationDefinition> load_workspace_automations(std::string_view root);

std::optional<AutomationDefinition> parse_automation_file(std::string_view text,
                                                          const std::filesystem::path& path);
// (front matter, body), or none when the text opens no front matter.
std::optional<std::pair<std::string, std::string>> split_front_matter(std::string_view text);
std::string automation_slug(std::string_view stem);
bool is_automation_runnable(const AutomationDefinition& definition);

// "\" becomes "/", trailing "/" go.
std::string normalize_workspace_root(std::string_view root);
// Adds the root or refreshes its entry (workspace id and registration time).
void register_workspace_root(std::vector<RegisteredWorkspace>& list, std::string_view root,
                             std::string_view workspace_id, Instant now);

}  // namespace zelk::automations
