#pragma once
// The "ssh" module stop: the SSH commands by name.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "protocol/answer.h"
#include "protocol/router.h"
#include "ssh/service.h"

namespace zelk::ssh {

// None for a name that is not an SSH command of ours.
std::optional<protocol::Answer> dispatch_ssh_command(SshService& service, std::string_view cmd,
                                                     const nlohmann::json& args);

void register_commands(protocol::Router& router, std::shared_ptr<SshService> service);

}  // namespace zelk::ssh
