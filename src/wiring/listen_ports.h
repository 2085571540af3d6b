#pragma once
// The local TCP ports that are listening, for pointing a browser surface at a development
// server on this machine. Nothing is scanned on other hosts.
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "platform/listening_sockets.h"

namespace zelk::wiring {

using ListeningSource = std::function<std::vector<platform::ListeningSocket>()>;

// `limit` (default 24, 0 means 1, at most 80) and `filter` (else `q`), matched without
// regard to ASCII case against the address, the process id and the port. The limit counts
// rows before a port seen earlier is dropped. Never fails.
nlohmann::json list_listen_ports(const nlohmann::json& args, const ListeningSource& source = {});

}  // namespace zelk::wiring
