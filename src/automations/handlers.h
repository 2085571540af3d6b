/*
 * Declares the command entry points, which share one signature: the AutomationsService they work
 * on is passed by reference and the arguments as JSON, and each returns a protocol::Answer. Only
 * nlohmann's forward declarations are included directly here, so code that builds `args` should
 * include the full header.
 */
#pragma once
// One function per command of the automations stop.
#include <nlohmann/json_fwd.hpp>

#include "automations/service.h"
#include "protocol/answer.h"

namespace zelk::automations {

protocol::Answer automations_status(AutomationsService& service, const nlohmann::json& args);
protocol::Answer automations_sync(AutomationsService& service, const nlohmann::json& args);
protocol::Answer automations_tick(AutomationsService& service, const nlohmann::json& args);
protocol::Answer automations_decide(AutomationsService& service, const nlohmann::json& args);
protocol::Answer automations_install(AutomationsService& service, const nlohmann::json& args);
protocol::Answer automations_uninstall(AutomationsService& service, const nlohmann::json& args);
protocol::Answer fs_open_with(AutomationsService& service, const nlohmann::json& args);

}  // namespace zelk::automations
