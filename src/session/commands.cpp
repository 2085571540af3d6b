/*
 * Maps each session_snapshot_* command name to a handler through one constant table. The
 * dispatcher finds the entry by name, asks the service for the session folder and hands core,
 * folder and arguments to the matching function, whose result becomes the answer. Registration
 * ties that dispatcher to the router under this module's stop, with the names taken from the same
 * table.
 */
#include "session/commands.h"

#include <array>
#include <nlohmann/json.hpp>

#include "session/apply.h"
#include "session/selftest.h"
#include "session/service.h"
#include "session/snapshot_file.h"
#include "session/verify.h"

namespace zelk::session {

namespace {

using Folder = std::filesystem::path;

struct SessionCommand {
  std::string_view name;
  core::Result<nlohmann::json> (*handler)(core::CoreService&, const Folder&, const nlohmann::json&);
};

// The lambdas capture nothing, so each converts to the plain function pointer in the entry. Adding
// a command means raising the array size too.
constexpr std::array<SessionCommand, 6> kCommands = {{
    {"session_snapshot_save",
     [](core::CoreService& core, const Folder& folder, const nlohmann::json& args) {
       return save_session_snapshot(core, folder, args);
     }},
    {"session_snapshot_load",
     [](core::CoreService& core, const Folder& folder, const nlohmann::json&) {
       return load_session_snapshot(core, folder);
     }},
    {"session_snapshot_path",
     [](core::CoreService&, const Folder& folder,
        const nlohmann::json&) -> core::Result<nlohmann::json> {
       // Computes the path only; the file need not exist.
       return nlohmann::json{{"path", path_text(snapshot_path(folder))}};
     }},
    {"session_snapshot_apply",
     [](core::CoreService& core, const Folder& folder, const nlohmann::json& args) {
       return apply_session_snapshot(core, folder, args);
     }},
    {"session_snapshot_verify",
     [](core::CoreService& core, const Folder& folder, const nlohmann::json& args) {
       return verify_session_snapshot(core, folder, args);
     }},
    {"session_snapshot_selftest",
     [](core::CoreService& core, const Folder& folder, const nlohmann::json& args) {
       return run_selftest(core, folder, args);
     }},
}};

}  // namespace

std::optional<protocol::Answer> dispatch_session_snapshot_command(SessionService& service,
                                                                  std::string_view cmd,
                                                                  const nlohmann::json& args) {
  for (const auto& command : kCommands) {
    if (command.name != cmd) continue;
    const auto folder = service.data_dir();
    // The folder is asked for only after a name matched, so a folder error never hides another
    // module's command.
    if (!folder) return std::unexpected(protocol::Error::unavailable(folder.error()));
    return command.handler(service.core(), *folder, args);
  }
  return std::nullopt;
}

void register_commands(protocol::Router& router, std::shared_ptr<SessionService> service) {
  // The closure holds its own shared_ptr, keeping the service alive as long as the router can call
  // it.
  router.modules.attach(kModuleStop, protocol::entry_names(kCommands),
                        [service](std::string_view cmd, const nlohmann::json& args) {
                          return dispatch_session_snapshot_command(*service, cmd, args);
                        });
}

}  // namespace zelk::session
