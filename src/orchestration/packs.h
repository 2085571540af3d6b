#pragma once
// Workflow packs: the recipes runs are made from. Four are built in; a workspace adds its
// own as JSON files in `.zelk/workflows`, never in the place of a built-in one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::orchestration {

struct OrchJobDraft {
  std::string phase;
  std::string label;
  std::string subagent;
  std::string prompt;
  std::vector<std::string> depends_on;
  std::optional<std::string> verify;
  std::optional<std::string> verify_cwd;
};

struct OrchTemplate {
  std::string id;
  std::string title;
  std::string subtitle;
  std::uint32_t default_budget = 8;
  std::uint32_t max_concurrent = 2;
  std::vector<std::string> phases;
  std::vector<OrchJobDraft> jobs;
  std::vector<std::string> chain_next;
  std::string source = "built_in";
};

// "pr-review", "deep-research", "codebase-audit", "security-quick", built anew each call.
std::vector<OrchTemplate> builtin_orchestration_templates();

std::expected<OrchTemplate, std::string> parse_workflow_pack(std::string_view text);
// The readable packs of `root`/.zelk/workflows, in listing order, clamped; never fails.
std::vector<OrchTemplate> load_custom_workflow_templates(const std::filesystem::path& root);
// The built-in packs, then the workspace's packs whose ids are not built-in ones.
std::vector<OrchTemplate> list_orchestration_templates(
    const std::optional<std::filesystem::path>& root);
// The first catalogue pack whose id equals the trimmed id, ignoring ASCII case.
std::optional<OrchTemplate> find_orchestration_template(
    std::string_view id, const std::optional<std::filesystem::path>& root);

nlohmann::json write_orch_template(const OrchTemplate& pack);
nlohmann::json write_orch_job_draft(const OrchJobDraft& job);

std::string orchestration_help_text();

}  // namespace zelk::orchestration
