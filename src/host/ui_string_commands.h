#pragma once
// i18n_* commands: the UI string catalogue.
#include <string_view>
#include <unordered_map>

#include "host/dispatcher.h"

namespace zelk::host {

void add_ui_string_commands(std::unordered_map<std::string_view, CoreHandler>& table);

}  // namespace zelk::host
