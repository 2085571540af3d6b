#pragma once
// system_setup_doctor: the environment doctor's report on this machine.
#include <string_view>
#include <unordered_map>

#include "host/dispatcher.h"

namespace zelk::host {

void add_setup_doctor_command(std::unordered_map<std::string_view, CoreHandler>& table);

}  // namespace zelk::host
