#pragma once
// Small records the host answers from the manager's results. The handle texts
// ("workspace:<uuid>", "pane:<uuid>", "surface:<uuid>") are made by the caller.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace zelk::workspace {

struct WorkspaceSummary {
  std::string handle;
  std::string name;
  std::optional<std::string> project_path;
  bool active = false;
};

struct SurfaceRef {
  std::string handle;   // the new pane
  std::string surface;  // the new surface
};

struct PaneSplitResult {
  std::string pane_a;   // took over the split pane's content
  std::string pane_b;   // the new pane
  std::string surface;  // the surface opened in the new pane
};

// The answers' objects; like every map object they are written with sorted keys.
nlohmann::json to_json(const WorkspaceSummary& s);
nlohmann::json to_json(const SurfaceRef& s);
nlohmann::json to_json(const PaneSplitResult& s);

}  // namespace zelk::workspace
