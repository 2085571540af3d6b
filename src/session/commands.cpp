#include "session/commands.h"

#include <nlohmann/json.hpp>

#include "session/apply.h"
#include "session/selftest.h"
#include "session/service.h"
#include "session/snapshot_file.h"
#include "session/verify.h"

namespace zelk::session {

std::optional<protocol::Answer> dispatch_session_snapshot_command(SessionService& service,
                                                                  std::string_view cmd,
                                                                  const nlohmann::json& args) {
  if (cmd == "session_snapshot_save") {
    return save_session_snapshot(service.core(), service.data_dir(), args);
  }
  if (cmd == "session_snapshot_load") {
    return load_session_snapshot(service.core(), service.data_dir());
  }
  if (cmd == "session_snapshot_path") {
    return nlohmann::json{{"path", path_text(snapshot_path(service.data_dir()))}};
  }
  if (cmd == "session_snapshot_apply") {
    return apply_session_snapshot(service.core(), service.data_dir(), args);
  }
  if (cmd == "session_snapshot_verify") {
    return verify_session_snapshot(service.core(), service.data_dir(), args);
  }
  if (cmd == "session_snapshot_selftest") {
    return run_selftest(service.core(), service.data_dir(), args);
  }
  return std::nullopt;
}

void register_commands(protocol::Router& router, std::shared_ptr<SessionService> service) {
  router.modules.attach(kModuleStop, [service](std::string_view cmd, const nlohmann::json& args) {
    return dispatch_session_snapshot_command(*service, cmd, args);
  });
}

}  // namespace zelk::session
