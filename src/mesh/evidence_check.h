#pragma once
// The evidence check of a mesh task completion: reasons for doubt, signals, a score of 0 to 5
// and whether the completion may go on. Pure; it never fails.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::mesh {

struct MeshEvidenceQuality {
  std::vector<std::string> reasons;
  nlohmann::json signals;
  std::uint32_t score = 0;
  bool ok = false;
};

// `evidence` null when the request had no evidence key (a JSON null given counts as present).
MeshEvidenceQuality validate_mesh_evidence(const nlohmann::json* evidence, std::string_view result,
                                           std::string_view payload);

}  // namespace zelk::mesh
