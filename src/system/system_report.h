#pragma once
// Two read-only reports: the system tree (every workspace with its full layout) and the
// host identity (which host this is and how long it has run).
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "core/service.h"

namespace zelk::system {

// {"workspaces": [...]} in list order, each with its layout value.
core::Result<nlohmann::json> build_system_tree(core::CoreService& service);

// The identity record; only `uptime_seconds` changes between calls.
nlohmann::json identify_host(core::CoreService& service);

// This build's operating system and processor, as the identity reports them.
std::string_view host_platform_name();
std::string_view host_arch_name();

}  // namespace zelk::system
