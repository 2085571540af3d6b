#pragma once
// The key fields that never leave the machine with the settings pushed to the cloud.
#include <nlohmann/json_fwd.hpp>

namespace zelk::membership_commands {

// Removes apiKey, api_key, token, secret and password (ASCII case ignored) from every object
// at any depth, arrays' elements included: a provider's key or an MCP server's token may sit
// several levels down.
void strip_secret_keys(nlohmann::json& value);

}  // namespace zelk::membership_commands
