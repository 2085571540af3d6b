/*
 * Copies the launch fields of a JSON request into SpawnInputs; weighing the fields against each
 * other is left to the code that builds the spawn spec.
 */
#include "core/spawn_args.h"

#include <nlohmann/json.hpp>

#include "json/args.h"

namespace zelk::core {

std::optional<std::vector<std::string>> arg_string_list(const nlohmann::json& args,
                                                        std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return std::nullopt;
  // An empty array yields an empty list, not none, and build_terminal_spawn_spec counts even that
  // as given arguments.
  std::vector<std::string> out;
  for (const auto& entry : *it) {
    if (entry.is_string()) out.push_back(entry.get<std::string>());
  }
  return out;
}

core::SpawnInputs read_spawn_inputs(const nlohmann::json& args, bool with_shell) {
  core::SpawnInputs inputs;
  inputs.profile_id = json::arg_string_any(args, {"profile_id", "profileId"});
  // When skipped, shell stays unset and the kind is chosen from the other fields.
  if (with_shell) inputs.shell = json::arg_string_any(args, {"shell"});
  inputs.executable = json::arg_string_any(args, {"executable"});
  inputs.args = arg_string_list(args, "args");
  inputs.cwd = json::arg_string_any(args, {"cwd"});
  inputs.cols = json::arg_port_any(args, {"cols"});
  inputs.rows = json::arg_port_any(args, {"rows"});
  return inputs;
}

}  // namespace zelk::core
