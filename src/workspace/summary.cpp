/*
 * Turns the host's small answer records into JSON objects, one overload for each record type.
 */
#include "workspace/summary.h"

#include <nlohmann/json.hpp>

namespace zelk::workspace {

nlohmann::json to_json(const WorkspaceSummary& s) {
  nlohmann::json j;
  j["handle"] = s.handle;
  j["name"] = s.name;
  // The key is present even without a path, holding null, so each workspace summary has the same
  // four keys.
  j["project_path"] = s.project_path ? nlohmann::json(*s.project_path) : nullptr;
  j["active"] = s.active;
  return j;
}

nlohmann::json to_json(const SurfaceRef& s) {
  nlohmann::json j;
  j["handle"] = s.handle;
  j["surface"] = s.surface;
  return j;
}

nlohmann::json to_json(const PaneSplitResult& s) {
  nlohmann::json j;
  j["pane_a"] = s.pane_a;
  j["pane_b"] = s.pane_b;
  j["surface"] = s.surface;
  return j;
}

}  // namespace zelk::workspace
