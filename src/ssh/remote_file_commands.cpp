/*
 * Serves the remote file commands over SFTP. Each one reads its arguments, wraps its SFTP call in
 * a step and hands that to `run_sftp_command`, which picks the session and decides on a second
 * try. The steps refer to the command's own local values, which works because the step has
 * finished by the time the command returns. A step can run twice, so it must leave the values it
 * captured intact.
 */
#include "ssh/remote_commands.h"

#include <functional>
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "ssh/registry.h"
#include "ssh/session_commands.h"
#include "ssh/session_use.h"
#include "ssh/sftp.h"
#include "text/utf8.h"

namespace zelk::ssh {
namespace {

// One SFTP step on a session: its answer (null for the steps without one).
using SftpStep = std::function<SshResult<nlohmann::json>(const SshSession&)>;

// Both tries go through here, so the step is run as a job each time.
SshResult<nlohmann::json> run_step_job(const SftpStep& step, const SshSession& session) {
  return run_ssh_job([&] { return step(session); });
}

// Resolves the session and runs `step`; a failure that looks like a lost connection is
// recorded on a registered session, which then reconnects, and the step runs once more.
protocol::Answer run_sftp_command(SshService& service, const nlohmann::json& args,
                                  const SftpStep& step) {
  auto session = resolve_ssh_session(service, args);
  if (!session) return std::unexpected(session.error());
  // The first try. A failure is judged by its text alone, through `is_disconnect_error`.
  auto first = run_step_job(step, *session);
  if (first) return std::move(*first);
  const std::string failure = first.error().to_string();
  // A failure such as "permission denied" has none of the disconnect words and is returned at
  // once, since a fresh session would not change it.
  if (!is_disconnect_error(failure)) return std::unexpected(protocol::Error(failure));

  // `record_error` takes the broken session out of the entry, so the resolve below cannot be given
  // the same one again. Without an id in the arguments there is no entry to mark. The result is
  // ignored because the entry may be gone by now.
  if (auto id = json::arg_string_any(args, {"session_id", "sessionId"})) {
    (void)service.registry().record_error(*id, "retry after: " + failure);
  }
  // The old session is replaced before the second try; if none can be had, that newer error is
  // returned instead of the first failure.
  session = resolve_ssh_session(service, args);
  if (!session) return std::unexpected(session.error());
  auto second = run_step_job(step, *session);
  // There is no third try, even when this failure also looks like a lost connection.
  if (!second) return std::unexpected(protocol::Error(second.error().to_string()));
  return std::move(*second);
}

// Lets steps that yield no value share the step type: success becomes a JSON null and an error
// passes through.
SshResult<nlohmann::json> done(SshResult<void> result) {
  if (!result) return std::unexpected(result.error());
  return nlohmann::json();
}

}  // namespace

protocol::Answer ssh_stat(SshService& service, const nlohmann::json& args) {
  // Checked before the session is resolved, so a bad path costs no connection.
  auto path = read_path_arg(args);
  if (!path) return std::unexpected(path.error());
  return run_sftp_command(service, args,
                          [&](const SshSession& session) -> SshResult<nlohmann::json> {
                            auto stat = sftp_stat(session, *path);
                            if (!stat) return std::unexpected(stat.error());
                            return sftp_stat_json(*stat);
                          });
}

protocol::Answer ssh_list_dir(SshService& service, const nlohmann::json& args) {
  // Only a NUL is refused: an empty or blank path goes to the server as it is.
  const std::string path = json::arg_string_any(args, {"path"}).value_or(".");
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(protocol::Error::invalid_argument("remote path contains NUL"));
  }
  return run_sftp_command(service, args,
                          [&](const SshSession& session) -> SshResult<nlohmann::json> {
                            auto entries = sftp_list_dir(session, path);
                            if (!entries) return std::unexpected(entries.error());
                            // Starts as an array, so an empty folder answers with [] and not with
                            // null.
                            nlohmann::json rows = nlohmann::json::array();
                            for (const auto& entry : *entries) {
                              rows.push_back(sftp_dir_entry_json(entry));
                            }
                            return rows;
                          });
}

protocol::Answer ssh_read_file(SshService& service, const nlohmann::json& args) {
  auto path = read_path_arg(args);
  if (!path) return std::unexpected(path.error());
  return run_sftp_command(
      service, args, [&](const SshSession& session) -> SshResult<nlohmann::json> {
        auto bytes = sftp_read_file(session, *path, kReadFileMaxBytes);
        if (!bytes) return std::unexpected(bytes.error());
        // The stat after the read only adds size and time; its failure is not reported.
        auto stat = run_ssh_job([&] { return sftp_stat(session, *path); });
        // Stays null when the stat failed or carried no modification time.
        nlohmann::json mtime;
        if (stat && stat->modified) mtime = *stat->modified;
        // `size` is the stat's figure, or the number of bytes read when the stat failed.
        // `truncated` is true once the read reaches the cap: at 2097152 bytes it is set, at
        // 2097151 it is not. It is judged from the bytes read, so it does not depend on the stat.
        return nlohmann::json{{"content", text::decode_utf8_lossy(*bytes)},
                              {"mtime", std::move(mtime)},
                              {"path", *path},
                              {"size", stat ? stat->size : bytes->size()},
                              {"truncated", bytes->size() >= kReadFileMaxBytes}};
      });
}

protocol::Answer ssh_write_file(SshService& service, const nlohmann::json& args) {
  auto path = read_path_arg(args);
  if (!path) return std::unexpected(path.error());
  // Without a `content` string the empty text is written. The step only refers to the text, so a
  // second try writes the same bytes.
  const std::string content = json::arg_string_any(args, {"content"}).value_or("");
  return run_sftp_command(service, args, [&](const SshSession& session) {
    return done(sftp_write_file(session, *path, content));
  });
}

protocol::Answer ssh_rename(SshService& service, const nlohmann::json& args) {
  auto from = read_remote_path_arg(args, {"from"});
  if (!from) return std::unexpected(from.error());
  // Both paths are checked before a session is resolved, and each error names the argument at
  // fault, such as "to required".
  auto to = read_remote_path_arg(args, {"to"});
  if (!to) return std::unexpected(to.error());
  return run_sftp_command(service, args, [&](const SshSession& session) {
    return done(sftp_rename(session, *from, *to));
  });
}

protocol::Answer ssh_delete(SshService& service, const nlohmann::json& args) {
  auto path = read_path_arg(args);
  if (!path) return std::unexpected(path.error());
  // Removing a folder with its contents has to be asked for: without the argument it is false.
  const bool recursive = json::arg_bool_any(args, {"recursive"}, false);
  return run_sftp_command(service, args, [&](const SshSession& session) {
    return done(sftp_remove(session, *path, recursive));
  });
}

protocol::Answer ssh_mkdir(SshService& service, const nlohmann::json& args) {
  // The path is checked as for the other commands; on success the answer is null.
  auto path = read_path_arg(args);
  if (!path) return std::unexpected(path.error());
  return run_sftp_command(
      service, args, [&](const SshSession& session) { return done(sftp_mkdir(session, *path)); });
}

}  // namespace zelk::ssh
