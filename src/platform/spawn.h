#pragma once
// The one way the host starts a child program: posix_spawn with default signal handling,
// an empty signal mask (the host ignores SIGPIPE, which no child must inherit) and none of
// the host's descriptors past standard error. The child is either a terminal shell on a
// new pseudo terminal or a program talking through pipes.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/unique_fd.h"

namespace zelk::platform {

enum class ChildIo {
  // Leads a new session with a new pseudo terminal as its controlling tty and as its
  // standard input, output and error.
  Terminal,
  // Runs in a process group of its own, reads /dev/null (the host's standard input is the
  // front end's channel) and writes standard output and error into two pipes.
  Pipes,
  // Leads a new session and has /dev/null as standard input, output and error: a program
  // the host starts and then leaves alone, which must never write into the host's channel.
  Detached,
  // Runs in a process group of its own with `stream_fd` (one end of a socket pair) as both
  // standard input and output and /dev/null as standard error: a program that carries a byte
  // stream for the host, such as an SSH proxy command.
  Stream,
  // Like Pipes, and standard input is a third pipe whose write end the host keeps: a program
  // the host talks to over its standard streams, such as an MCP server.
  PipesWithInput,
};

struct SpawnOptions {
  ChildIo io = ChildIo::Pipes;
  std::string program;             // what is executed
  bool search_path = false;        // a bare `program` is looked up on the host's PATH
  std::vector<std::string> argv;   // argv[0] first
  std::vector<std::string> env;    // NAME=VALUE: the child's whole environment
  std::optional<std::string> cwd;  // none: the host's own
  std::uint16_t cols = 80;         // the terminal's size, with Terminal
  std::uint16_t rows = 24;
  int stream_fd = -1;  // Stream: the child's standard input and output
};

struct SpawnFailure {
  const char* step = nullptr;  // the set-up call that failed; none: the start itself
  int error = 0;               // its errno value
  std::string folder{};        // the working folder when entering it failed, not the program
};

struct SpawnedChild {
  int pid = -1;
  UniqueFd terminal;  // Terminal: the master side, non-blocking
  UniqueFd out;       // Pipes: the read ends of standard output and standard error
  UniqueFd err;
  UniqueFd in;  // PipesWithInput: the write end of standard input
};

// Options that start `program` (a name without "/" searched on the host's PATH) with `args`
// after it as argv, in the host's environment with `env` applied.
SpawnOptions program_options(ChildIo io, const std::string& program,
                             const std::vector<std::string>& args, std::span<const EnvChange> env,
                             std::optional<std::string> cwd);

// An exec failure (missing program, a working folder that does not exist, exec refused)
// is reported here and leaves no child.
std::expected<SpawnedChild, SpawnFailure> spawn_child(const SpawnOptions& options);

}  // namespace zelk::platform
