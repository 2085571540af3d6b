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

struct SessionCommand {
  std::string_view name;
  core::Result<nlohmann::json> (*handler)(SessionService&, const nlohmann::json&);
};

constexpr std::array<SessionCommand, 6> kCommands = {{
    {"session_snapshot_save",
     [](SessionService& s, const nlohmann::json& args) {
       return save_session_snapshot(s.core(), s.data_dir(), args);
     }},
    {"session_snapshot_load",
     [](SessionService& s, const nlohmann::json&) {
       return load_session_snapshot(s.core(), s.data_dir());
     }},
    {"session_snapshot_path",
     [](SessionService& s, const nlohmann::json&) -> core::Result<nlohmann::json> {
       return nlohmann::json{{"path", path_text(snapshot_path(s.data_dir()))}};
     }},
    {"session_snapshot_apply",
     [](SessionService& s, const nlohmann::json& args) {
       return apply_session_snapshot(s.core(), s.data_dir(), args);
     }},
    {"session_snapshot_verify",
     [](SessionService& s, const nlohmann::json& args) {
       return verify_session_snapshot(s.core(), s.data_dir(), args);
     }},
    {"session_snapshot_selftest",
     [](SessionService& s, const nlohmann::json& args) {
       return run_selftest(s.core(), s.data_dir(), args);
     }},
}};

}  // namespace

std::optional<protocol::Answer> dispatch_session_snapshot_command(SessionService& service,
                                                                  std::string_view cmd,
                                                                  const nlohmann::json& args) {
  for (const auto& command : kCommands) {
    if (command.name == cmd) return command.handler(service, args);
  }
  return std::nullopt;
}

void register_commands(protocol::Router& router, std::shared_ptr<SessionService> service) {
  router.modules.attach(kModuleStop, protocol::entry_names(kCommands),
                        [service](std::string_view cmd, const nlohmann::json& args) {
                          return dispatch_session_snapshot_command(*service, cmd, args);
                        });
}

}  // namespace zelk::session
