#pragma once
// zelk_sidecar_prepare: a folder of the host's own beside another tool, with a marker file
// that declares observer mode.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace zelk::host_tools {

// The folder name for a tool name: ASCII letters, digits, "_", "-" and "." stay, every other
// character becomes "_"; a name of dots only becomes "tool". The result is always one plain
// path component.
std::string sidecar_folder_name(std::string_view tool);

// Creates sidecars/<folder name> in the application folder and writes observer-mode.json
// there once. Compact JSON reply; errors "tool required", "create <folder>: ..." and
// "write <marker>: ...".
std::expected<std::string, std::string> prepare_sidecar(const nlohmann::json& args);

}  // namespace zelk::host_tools
