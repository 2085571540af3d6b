#pragma once
// The request dispatcher: every command passes the chain of module dispatchers in a fixed
// order, then the host's own core table, then falls back to "command not yet wired".
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::host {

struct HostStates;

using Answer = std::expected<nlohmann::json, std::string>;

// What a module dispatcher answers: nullopt when the command is not its own.
using DispatchOutcome = std::optional<Answer>;

using ModuleDispatcher =
    std::function<DispatchOutcome(std::string_view cmd, const nlohmann::json& args, HostStates&)>;

using CoreHandler = Answer (*)(const nlohmann::json& args, HostStates& states);

Answer handle_request(std::string_view cmd, const nlohmann::json& args, HostStates& states);

}  // namespace zelk::host
