#pragma once
// The commands that act on the remote machine: the SFTP file commands (each retried once on a
// fresh session after a lost connection), remote command execution on a pseudo terminal and
// whole-file transfer over SCP, which are never retried. Each reads and checks its own
// arguments before it resolves a session, so bad input never opens a connection.
#include <nlohmann/json_fwd.hpp>

#include "protocol/answer.h"
#include "ssh/service.h"

namespace zelk::ssh {

inline constexpr std::size_t kReadFileMaxBytes = 2097152;
inline constexpr std::size_t kTransferMaxBytes = 8388608;
inline constexpr std::size_t kExecMaxBytes = 65536;

protocol::Answer ssh_stat(SshService& service, const nlohmann::json& args);
protocol::Answer ssh_list_dir(SshService& service, const nlohmann::json& args);
// Also `ssh_read_file_detailed`.
protocol::Answer ssh_read_file(SshService& service, const nlohmann::json& args);
protocol::Answer ssh_write_file(SshService& service, const nlohmann::json& args);
protocol::Answer ssh_rename(SshService& service, const nlohmann::json& args);
protocol::Answer ssh_delete(SshService& service, const nlohmann::json& args);
protocol::Answer ssh_mkdir(SshService& service, const nlohmann::json& args);

protocol::Answer ssh_exec(SshService& service, const nlohmann::json& args);
protocol::Answer ssh_upload(SshService& service, const nlohmann::json& args);
protocol::Answer ssh_download(SshService& service, const nlohmann::json& args);

}  // namespace zelk::ssh
