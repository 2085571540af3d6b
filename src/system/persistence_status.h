#pragma once
// Whether what the front end changes outlives the host. Start-up keeps the host running
// when the database cannot be opened (workspaces, settings and layouts then live in
// memory only), when another host holds the data folder (the same, with the credentials in
// the temporary folder), or when the credential store falls back to the private temporary
// folder; every change is still answered ok, so this is where a front end learns that it
// will not last.
#include <nlohmann/json_fwd.hpp>

#include "services/host_services.h"

namespace zelk::system {

// {"credentials": "data_folder" | "temporary_folder" | "unavailable",
//  "saved": true when both live in the data folder,
//  "warning": null, or a sentence for the user naming what will be lost,
//  "workspaces": "database" | "memory_only"}
nlohmann::json persistence_status(const services::HostServices& services);

}  // namespace zelk::system
