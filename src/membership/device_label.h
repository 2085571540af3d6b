#pragma once
// The name this machine goes by in the maker's cloud: device ids and labels are built on it.
#include <string>

namespace zelk::membership {

// The first 32 characters of HOSTNAME when it is set and not blank, else of the system's host
// name, else "zelk-linux".
std::string device_host_label();

}  // namespace zelk::membership
