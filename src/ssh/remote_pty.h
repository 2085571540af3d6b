#pragma once
// A shell on a remote pseudo terminal: opened under the session lock, then written and read
// without waiting, each call under the terminal's own lock. The handle keeps the session
// alive, so the channel stays valid after the session left the registry; the last copy to go
// closes the channel.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ssh/connection.h"
#include "ssh/error.h"

namespace zelk::ssh {

struct PtyConfig {
  std::string term = "xterm-256color";
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
};

class RemotePty {
 public:
  struct Channel;
  explicit RemotePty(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  Channel& channel() const { return *channel_; }
  const PtyConfig& config() const;

 private:
  std::shared_ptr<Channel> channel_;
};

SshResult<RemotePty> open_remote_pty_blocking(const SshSession& session, PtyConfig config);

// One write without waiting: the number of bytes the channel took (maybe fewer than given).
// A write that would block is an "IO error: ".
SshResult<std::size_t> write_remote_pty_blocking(const RemotePty& pty, std::string_view input);

// One read without waiting: the bytes that have arrived, at most `max_bytes` (at least 1), or
// none when nothing is waiting or the shell's output has ended.
SshResult<std::string> read_remote_pty_blocking(const RemotePty& pty, std::size_t max_bytes);

// Whether the remote side has ended the shell's output (EOF).
bool remote_pty_ended(const RemotePty& pty);

// Waits at most `wait` for the session's transport to have something to read.
void wait_for_remote_pty_input(const RemotePty& pty, std::chrono::milliseconds wait);

}  // namespace zelk::ssh
