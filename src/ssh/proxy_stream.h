#pragma once
// A proxy command as an SSH transport: `/bin/sh -c <command>` whose standard input and
// output are one end of a socket pair; the session reads and writes the other end. A socket
// pair has no address, so no other local program can step between the session and the
// proxy (a loopback listener would take whoever connected first).
#include <string>

#include "platform/unique_fd.h"
#include "ssh/error.h"

namespace zelk::ssh {

class ProxyCommandStream {
 public:
  // Io kind when the socket pair cannot be made or the shell cannot start.
  static SshResult<ProxyCommandStream> spawn(const std::string& command);

  ProxyCommandStream(ProxyCommandStream&& other) noexcept;
  ProxyCommandStream& operator=(ProxyCommandStream&&) = delete;
  ProxyCommandStream(const ProxyCommandStream&) = delete;
  // Closes the session's end, kills the command's process group and reaps the command.
  ~ProxyCommandStream();

  int socket() const { return socket_.get(); }
  int pid() const { return pid_; }

 private:
  ProxyCommandStream(platform::UniqueFd socket, int pid) : socket_(std::move(socket)), pid_(pid) {}

  platform::UniqueFd socket_;
  int pid_ = -1;
};

}  // namespace zelk::ssh
