#pragma once
// The short label this machine goes by in the maker's cloud.
#include <string>

namespace zelk::membership {

// The first 32 characters of HOSTNAME, else of gethostname(), else "zelk-linux".
std::string device_host_label();

}  // namespace zelk::membership
