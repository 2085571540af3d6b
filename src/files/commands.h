#pragma once
// The fs_* commands of the core table: reading, saving and listing files, the explorer's
// path actions, the folder watches and the active workspace's project folder.
#include <memory>

#include "protocol/router.h"

namespace zelk::files {

class FilesService;

void register_commands(protocol::Router& router, std::shared_ptr<FilesService> service);

}  // namespace zelk::files
