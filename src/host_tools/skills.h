#pragma once
// Skills: folders holding a SKILL.md, kept beside a project or in the home folder. Read
// fresh on every call; nothing is cached and nothing is written. They live here because
// both the skill tool and the skills_* commands of agent/ read them.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "protocol/error.h"

namespace zelk::host_tools {

inline constexpr std::size_t kDefaultSkillChars = 12000;
inline constexpr std::size_t kMinSkillChars = 500;
inline constexpr std::size_t kMaxSkillChars = 48000;
inline constexpr std::size_t kSkillDescriptionChars = 120;

// Every skill of the project root (`workspace_root`, `workspaceRoot`, `root`) and of the
// home folder: {name, path, source, description}, sorted by source, then name.
nlohmann::json list_skills(const nlohmann::json& args);

// One skill by `name` (or `skill`, `id`, `input`): an exact folder name (ASCII case ignored)
// first, else the first folder whose name contains it. Its text is cut to `max_chars`. A
// skill that is not found is an answer with "found" false; the errors are "name required"
// and the failed read of the chosen SKILL.md.
protocol::Result<nlohmann::json> get_skill(const nlohmann::json& args);

// get_skill wrapped as a prompt block for the agent, as compact JSON text. The project root
// is `root` (the dispatcher's checked root) alone; a root in the arguments is ignored.
std::expected<std::string, std::string> invoke_skill(const nlohmann::json& args,
                                                     const std::optional<std::string>& root);

}  // namespace zelk::host_tools
