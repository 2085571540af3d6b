#pragma once
// The Linked Mode commands: the clilink stop and the terminal launch of its own stop.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/answer.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::external {

// clilink_discover, clilink_fleet_status, clilink_session_list, clilink_session_read and
// clilink_launch_hint; none for any other name.
std::optional<protocol::Answer> handle_clilink_request(std::string_view cmd,
                                                       const nlohmann::json& args);

// The five names handle_clilink_request answers.
std::vector<std::string> clilink_command_names();

// clilink_open_in_terminal; none for any other name.
std::optional<protocol::Answer> handle_clilink_open_in_terminal(core::CoreService& core,
                                                                std::string_view cmd,
                                                                const nlohmann::json& args);

}  // namespace zelk::external
