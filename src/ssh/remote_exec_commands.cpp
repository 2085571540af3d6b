/*
 * Runs shell commands and moves whole files on a remote machine, through blocking calls handed to
 * `run_ssh_job`. Each command checks its arguments, resolves a session, does its work once and
 * turns the result into JSON. Running a command takes three jobs in turn: open the terminal, write
 * the command, collect the output. Sizes are capped in both directions, so one request cannot fill
 * memory.
 */
#include "ssh/remote_commands.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "ssh/registry.h"
#include "ssh/remote_pty.h"
#include "ssh/scp.h"
#include "ssh/session_commands.h"
#include "ssh/session_use.h"
#include "text/base64.h"
#include "text/utf8.h"

namespace zelk::ssh {
namespace {

constexpr int kDefaultUploadMode = 420;  // 0644
// Between reads of a command's output: the longest wait before the reader looks again,
// should another request on the session have taken the data off the socket meanwhile.
constexpr std::chrono::milliseconds kOutputPoll{50};

// Keeps only the text of the error; bad arguments are reported separately as `invalid_argument`.
protocol::Error as_error(const SshError& error) {
  return protocol::Error(error.to_string());
}

// An integer is cut to its low 32 bits; anything else (a fraction, a text) is the default.
int read_upload_mode(const nlohmann::json& args) {
  auto mode = json::arg_i64_any(args, {"mode"});
  if (!mode) return kDefaultUploadMode;
  // 4294967716, which is 2^32 + 420, becomes 420, and -1 keeps all 32 bits set.
  return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*mode)));
}

// The output until the shell's channel ends, `kExecMaxBytes` arrived or `timeout` passed.
SshResult<std::string> collect_output(const RemotePty& pty, std::chrono::milliseconds timeout) {
  // A fixed end point, so the waits below cannot add up to more than `timeout`.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string output;
  while (output.size() < kExecMaxBytes) {
    // Asks only for the room left: with 60000 bytes held, at most 5536 more.
    auto bytes = read_remote_pty_blocking(pty, kExecMaxBytes - output.size());
    if (!bytes) return std::unexpected(bytes.error());
    // Data goes round again before the end or the deadline is looked at, so output that arrived
    // just before the channel closed is still collected.
    if (!bytes->empty()) {
      output += *bytes;
      continue;
    }
    if (remote_pty_ended(pty)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Running out of time is not an error: the output so far is returned.
    if (left.count() <= 0) break;
    // With 20 ms left it waits 20 ms, otherwise at most 50.
    wait_for_remote_pty_input(pty, std::min(left, kOutputPoll));
  }
  return output;
}

SshResult<std::string> run_remote_command(const SshSession& session, const std::string& command,
                                          std::chrono::milliseconds timeout) {
  auto pty = run_ssh_job([&] { return open_remote_pty_blocking(session, PtyConfig{}); });
  if (!pty) return std::unexpected(pty.error());
  // The `exit` line ends the shell after the command, which lets `collect_output` stop before the
  // time-out. "ls" is sent as "ls", a line end, "exit" and another line end.
  auto wrote = run_ssh_job([&] { return write_remote_pty_blocking(*pty, command + "\nexit\n"); });
  if (!wrote) return std::unexpected(wrote.error());
  return run_ssh_job([&] { return collect_output(*pty, timeout); });
}

protocol::Result<std::string> read_transfer_path(const nlohmann::json& args) {
  return read_remote_path_arg(args, {"remote_path", "remotePath", "path"});
}

}  // namespace

protocol::Answer ssh_exec(SshService& service, const nlohmann::json& args) {
  auto command = json::arg_string_any(args, {"command", "cmd"});
  if (!command) return std::unexpected(protocol::Error::invalid_argument("command required"));
  auto session = resolve_ssh_session(service, args);
  if (!session) return std::unexpected(session.error());
  auto output = run_remote_command(*session, *command, service.exec_timeout());
  if (!output) return std::unexpected(as_error(output.error()));
  // The bytes may be no valid UTF-8, if only because the cap split a character, and a JSON string
  // has to be.
  return text::decode_utf8_lossy(*output);
}

protocol::Answer ssh_upload(SshService& service, const nlohmann::json& args) {
  auto path = read_transfer_path(args);
  if (!path) return std::unexpected(path.error());
  auto encoded = json::arg_string_any(args, {"content_base64", "contentBase64"});
  if (!encoded) {
    return std::unexpected(protocol::Error::invalid_argument("content_base64 required"));
  }
  auto data = text::base64_decode_detailed(*encoded);
  if (!data) {
    return std::unexpected(protocol::Error::invalid_argument("base64 decode: " + data.error()));
  }
  // The limit counts decoded bytes, not the longer base64 text: 8388608 bytes pass, one more is
  // refused.
  if (data->size() > kTransferMaxBytes) {
    return std::unexpected(protocol::Error::invalid_argument("upload limited to 8 MiB per call"));
  }
  const int mode = read_upload_mode(args);
  auto session = resolve_ssh_session(service, args);
  if (!session) return std::unexpected(session.error());
  auto sent =
      run_ssh_job([&] { return scp_upload_blocking(*session, *path, mode, std::move(*data)); });
  if (!sent) return std::unexpected(as_error(sent.error()));
  return nlohmann::json{{"remote_path", *path}, {"total", *sent}, {"transferred", *sent}};
}

protocol::Answer ssh_download(SshService& service, const nlohmann::json& args) {
  auto path = read_transfer_path(args);
  if (!path) return std::unexpected(path.error());
  auto session = resolve_ssh_session(service, args);
  if (!session) return std::unexpected(session.error());
  auto received =
      run_ssh_job([&] { return scp_download_blocking(*session, *path, kTransferMaxBytes); });
  if (!received) return std::unexpected(as_error(received.error()));
  // Going over the cap is a flag in the result, not a transfer error, and no part of the file is
  // returned.
  if (received->over_limit) {
    return std::unexpected(protocol::Error::invalid_argument("download exceeds 8 MiB cap"));
  }
  // Base64 carries any bytes unchanged, where text decoding would alter those that are not UTF-8.
  return nlohmann::json{{"content_base64", text::base64_encode(received->data)},
                        {"mode", received->mode},
                        {"remote_path", *path},
                        {"size", received->data.size()}};
}

}  // namespace zelk::ssh
