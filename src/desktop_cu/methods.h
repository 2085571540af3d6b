#pragma once
// The desktop methods, each answering its result or its error text. Keys are read only
// from an object `args`.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace zelk::core {
class CoreService;
}

namespace zelk::desktop_cu {

using MethodResult = std::expected<nlohmann::json, std::string>;

// Policy changes, each holding the change lock from load to save.
MethodResult desktop_cu_set(core::CoreService& core, const nlohmann::json& args);
MethodResult desktop_cu_allowlist_add(core::CoreService& core, const nlohmann::json& args);
MethodResult desktop_cu_allowlist_remove(core::CoreService& core, const nlohmann::json& args);

// Observation.
MethodResult desktop_cu_observe(core::CoreService& core, const nlohmann::json& args);
MethodResult desktop_cu_find_roots(core::CoreService& core, const nlohmann::json& args);
MethodResult desktop_cu_search(core::CoreService& core, const nlohmann::json& args);
MethodResult desktop_cu_inspect(core::CoreService& core, const nlohmann::json& args);
MethodResult desktop_cu_wait(core::CoreService& core, const nlohmann::json& args);

// The screen and the acts.
MethodResult desktop_cu_screenshot(core::CoreService& core, const nlohmann::json& args);
MethodResult desktop_cu_click(core::CoreService& core, const nlohmann::json& args);
MethodResult desktop_cu_type(core::CoreService& core, const nlohmann::json& args);
MethodResult desktop_cu_key(core::CoreService& core, const nlohmann::json& args);

// "desktop_cu disabled" unless the stored policy is enabled.
std::expected<void, std::string> require_enabled(core::CoreService& core);

}  // namespace zelk::desktop_cu
