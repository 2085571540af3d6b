#pragma once
// The one dispatcher of the desktop methods, for the front end, the agents'
// envelope and the doctor alike.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::core {
class CoreService;
}

namespace zelk::desktop_cu {

inline constexpr std::string_view kModuleStop = "desktop_cu";

// The method names, each a front-end command.
std::vector<std::string> desktop_cu_method_names();

bool is_desktop_cu_method(std::string_view name);

// None when the name is not one of the methods; else its result or its error text.
std::optional<std::expected<nlohmann::json, std::string>> handle_desktop_cu_request(
    core::CoreService& core, std::string_view method, const nlohmann::json& args);

// The method an agent's desktop tool name asks for (its short "ui_" name, the same with
// "zelk_", or the method's own name); none for a policy-changing method or an unknown name.
std::optional<std::string> desktop_method_of_tool(std::string_view tool);

}  // namespace zelk::desktop_cu
