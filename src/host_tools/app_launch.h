#pragma once
// zelk_app_open: starting an installed program by its name, found on PATH.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace zelk::host_tools {

// Replies (compact JSON) for every fault of the input or of the PATH search; the error is
// "launch <path>: <system text>" when the program found cannot be started. The program
// gets no arguments, /dev/null for its standard streams and a session of its own, and is
// reaped when it ends; the host does not wait for it.
std::expected<std::string, std::string> open_application(const nlohmann::json& args);

}  // namespace zelk::host_tools
