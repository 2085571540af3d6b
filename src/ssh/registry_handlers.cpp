/*
 * Answers the session commands from the registry, turning its rows and results into JSON. Apart
 * from the keep-alive, which sends on the live session, the work is done by the registry itself.
 */
#include "ssh/registry_handlers.h"

#include <nlohmann/json.hpp>

#include "json/args.h"

namespace zelk::ssh {

std::optional<std::string> session_id_arg(const nlohmann::json& args) {
  return json::arg_string_any(args, {"session_id", "sessionId", "id"});
}

nlohmann::json ssh_session_list(RemoteSessionRegistry& registry) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& info : registry.list()) rows.push_back(connection_info_json(info));
  return rows;
}

protocol::Result<nlohmann::json> ssh_session_keepalive(RemoteSessionRegistry& registry,
                                                       const std::string& id) {
  // Two failures are kept apart: an unknown id is an error, while a known entry without a live
  // session is an answer with `ok` false.
  auto session = registry.get_session(id);
  if (!session) return std::unexpected(session.error());
  if (!*session) return nlohmann::json{{"session_id", id}, {"ok", false}, {"note", "no live connection"}};
  auto seconds = send_ssh_keepalive(**session);
  if (!seconds) {
    // Recording the error also drops the live session. Its result is ignored, as the entry may
    // have been removed meanwhile and the answer holds either way.
    std::string text = seconds.error().to_string();
    (void)registry.record_error(id, text);
    return nlohmann::json{{"session_id", id}, {"ok", false}, {"error", std::move(text)}};
  }
  (void)registry.touch(id);
  return nlohmann::json{{"session_id", id}, {"ok", true}, {"seconds_to_next", *seconds}};
}

nlohmann::json ssh_shared_state(RemoteSessionRegistry& registry) {
  nlohmann::json rows = ssh_session_list(registry);
  // The elements of a braced list are evaluated in order, so the count is read before `rows` is
  // moved away.
  return {{"session_count", rows.size()},
          {"sessions", std::move(rows)},
          {"source", "RemoteSessionRegistry"},
          {"shared_with", {"ui", "kvr ssh", "zelk-host"}}};
}

protocol::Result<void> ssh_session_disconnect(RemoteSessionRegistry& registry,
                                              const nlohmann::json& args) {
  auto id = session_id_arg(args);
  if (!id) return std::unexpected(protocol::Error::invalid_argument("session_id required"));
  return registry.remove(*id);
}

}  // namespace zelk::ssh
