/*
 * Connects command names to the functions that carry them out. One constant table feeds both the
 * names attached to the router and the lookup at dispatch, so a command added to the table is
 * announced and reachable at once. Small adapters give functions with other parameters or results
 * the signature the table needs.
 */
#include "ssh/commands.h"

#include <array>
#include <nlohmann/json.hpp>

#include "ssh/config_reader.h"
#include "ssh/known_hosts.h"
#include "ssh/registry_handlers.h"
#include "ssh/remote_commands.h"
#include "ssh/session_commands.h"

namespace zelk::ssh {
namespace {

using SshHandler = protocol::Answer (*)(SshService&, const nlohmann::json&);

struct SshCommand {
  std::string_view name;
  SshHandler handler;
};

// This and the adapters below fit functions that take only the registry, only the arguments, or
// nothing at all.
protocol::Answer list_command(SshService& service, const nlohmann::json&) {
  return ssh_session_list(service.registry());
}

protocol::Answer shared_state_command(SshService& service, const nlohmann::json&) {
  return ssh_shared_state(service.registry());
}

protocol::Answer disconnect_command(SshService& service, const nlohmann::json& args) {
  if (auto removed = ssh_session_disconnect(service.registry(), args); !removed) {
    return std::unexpected(removed.error());
  }
  // A disconnect has no value of its own to give, so success is answered as JSON null.
  return nlohmann::json();
}

protocol::Answer known_hosts_command(SshService&, const nlohmann::json& args) {
  return ssh_known_hosts_lookup(args);
}

protocol::Answer authority_paths_command(SshService&, const nlohmann::json&) {
  return ssh_authority_paths();
}

protocol::Answer parse_config_command(SshService&, const nlohmann::json& args) {
  auto hosts = ssh_parse_config(args);
  // Answers carry protocol errors, so the SshError is passed on as its text.
  if (!hosts) return std::unexpected(protocol::Error(hosts.error().to_string()));
  return std::move(*hosts);
}

// The size must equal the number of rows. Too small a number does not compile; too large a one
// leaves rows with an empty name and a null handler, which an empty command name would match.
constexpr std::array<SshCommand, 21> kSshCommands = {{
    {"ssh_connect", ssh_connect},
    {"ssh_session_reconnect", ssh_session_reconnect},
    {"ssh_keepalive", ssh_keepalive},
    {"ssh_session_keepalive", ssh_keepalive},
    {"ssh_session_list", list_command},
    {"ssh_shared_state", shared_state_command},
    {"ssh_session_disconnect", disconnect_command},
    {"ssh_known_hosts_lookup", known_hosts_command},
    {"ssh_authority_paths", authority_paths_command},
    {"ssh_parse_config", parse_config_command},
    {"ssh_exec", ssh_exec},
    {"ssh_stat", ssh_stat},
    {"ssh_list_dir", ssh_list_dir},
    {"ssh_read_file", ssh_read_file},
    {"ssh_read_file_detailed", ssh_read_file},
    {"ssh_write_file", ssh_write_file},
    {"ssh_rename", ssh_rename},
    {"ssh_delete", ssh_delete},
    {"ssh_mkdir", ssh_mkdir},
    {"ssh_upload", ssh_upload},
    {"ssh_download", ssh_download},
}};

}  // namespace

std::optional<protocol::Answer> dispatch_ssh_command(SshService& service, std::string_view cmd,
                                                     const nlohmann::json& args) {
  for (const auto& command : kSshCommands) {
    if (command.name != cmd) continue;
    // An argument value that is not an object reads as one without keys.
    static const nlohmann::json kNoArgs = nlohmann::json::object();
    // Both branches are const lvalues, so the handler gets a reference and the arguments are not
    // copied.
    return command.handler(service, args.is_object() ? args : kNoArgs);
  }
  return std::nullopt;
}

void register_commands(protocol::Router& router, std::shared_ptr<SshService> service) {
  // The lambda holds its own shared_ptr, so the service lives at least as long as the attached
  // handler.
  router.modules.attach("ssh", protocol::entry_names(kSshCommands),
                        [service](std::string_view cmd, const nlohmann::json& args) {
                          return dispatch_ssh_command(*service, cmd, args);
                        });
}

}  // namespace zelk::ssh
