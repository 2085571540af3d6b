#pragma once
// The groups of fs_* commands, each added by its own file; register_commands adds them all.
#include <memory>
#include <string>

#include "protocol/arg_reader.h"
#include "protocol/command_table.h"

namespace zelk::files {

class FilesService;

void add_text_commands(protocol::CommandTable& table, const std::shared_ptr<FilesService>& service);
void add_path_commands(protocol::CommandTable& table, const std::shared_ptr<FilesService>& service);
void add_watch_commands(protocol::CommandTable& table,
                        const std::shared_ptr<FilesService>& service);

// The "path" argument: the first string under it, or "path required".
inline std::string read_path(protocol::ArgReader& in) {
  return in.text({"path"}, "path required");
}

}  // namespace zelk::files
