/*
 * Puts the fs_* commands into the router's core table. The three groups add their own handlers,
 * and the one defined here is bound to the same shared service and hands its work to
 * workspace_root_info.
 */
#include "files/commands.h"

#include "files/command_groups.h"
#include "files/service.h"
#include "files/workspace_root.h"

namespace zelk::files {
namespace {

protocol::Answer fs_workspace_root(const nlohmann::json& args, FilesService& service) {
  protocol::ArgReader in(args);
  return workspace_root_info(service, in.optional_text({"workspace", "handle"}));
}

}  // namespace

void register_commands(protocol::Router& router, std::shared_ptr<FilesService> service) {
  add_text_commands(router.core, service);
  add_path_commands(router.core, service);
  add_watch_commands(router.core, service);
  router.core.add("fs_workspace_root", protocol::bind(service, fs_workspace_root));
}

}  // namespace zelk::files
