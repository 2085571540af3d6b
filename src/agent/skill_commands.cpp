// skills_list, skills_get and skills_read: the skills of the project and of the home folder.
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "host_tools/skills.h"

namespace zelk::agent {

protocol::Answer skills_list(const nlohmann::json& args, AgentContext&) {
  return host_tools::list_skills(args);
}

protocol::Answer skills_get(const nlohmann::json& args, AgentContext&) {
  return host_tools::get_skill(args);
}

}  // namespace zelk::agent
