#pragma once
// Names from a model that end up in a file name.
#include <string_view>

namespace zelk::host_tools {

// One plain path component: ASCII letters, digits, ".", "_" and "-" only, not empty, and
// neither "." nor "..". Such a name can never leave the folder it is joined to.
bool is_plain_path_component(std::string_view name);

}  // namespace zelk::host_tools
