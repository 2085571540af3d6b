#pragma once
// The project folder of a named workspace, or of the active one.
#include <optional>
#include <string>

#include "protocol/answer.h"

namespace zelk::files {

class FilesService;

// {is_git, name, path, workspace} for the workspace with `handle`, else for the active
// one; with neither, {empty: true, is_git: false, name, path and workspace null}.
protocol::Answer workspace_root_info(FilesService& service,
                                     const std::optional<std::string>& handle);

}  // namespace zelk::files
