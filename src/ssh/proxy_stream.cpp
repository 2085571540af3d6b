/*
 * Runs a proxy command under the shell and owns both the session's socket end and the child
 * process. The pid marks ownership: exactly one object holds a positive one, and its destructor
 * ends the command.
 */
#include "ssh/proxy_stream.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "platform/child_exit.h"
#include "platform/environment.h"
#include "platform/spawn.h"

namespace zelk::ssh {

SshResult<ProxyCommandStream> ProxyCommandStream::spawn(const std::string& command) {
  int ends[2];
  // Close-on-exec keeps both ends out of unrelated children, which would otherwise hold the
  // connection open.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return std::unexpected(SshError::io(errno));
  }
  platform::UniqueFd ours(ends[0]);
  platform::UniqueFd theirs(ends[1]);

  platform::SpawnOptions options;
  options.io = platform::ChildIo::Stream;
  options.program = "/bin/sh";
  options.argv = {"/bin/sh", "-c", command};
  options.env = platform::child_environment({});
  options.stream_fd = theirs.get();
  auto child = platform::spawn_child(options);
  if (!child) return std::unexpected(SshError::io(child.error().error));
  // Only the command holds its end now, so its exit reaches the session as end of stream.
  theirs.reset();
  return ProxyCommandStream(std::move(ours), child->pid);
}

// The source is left with -1, so its destructor does not kill the command now owned here.
ProxyCommandStream::ProxyCommandStream(ProxyCommandStream&& other) noexcept
    : socket_(std::move(other.socket_)), pid_(std::exchange(other.pid_, -1)) {}

ProxyCommandStream::~ProxyCommandStream() {
  socket_.reset();
  if (pid_ <= 0) return;
  platform::kill_and_reap(pid_);
}

}  // namespace zelk::ssh
