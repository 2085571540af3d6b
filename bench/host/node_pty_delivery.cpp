/*
 * Times how fast a node script hands over a terminal's output, with the script run as a child on
 * two pipes. A run waits for the script's one ready byte, sends a newline as the start signal, and
 * counts bytes until the output ends. Call node_pty_missing first: node_pty_run uses the node
 * lookup's result without testing it.
 */
#include "host/node_pty_delivery.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "support/write_all.h"

namespace zelk::bench {
namespace {

using Clock = std::chrono::steady_clock;

const std::filesystem::path kFixture = ZELK_NODE_PTY_FIXTURE_DIR;
const std::filesystem::path kScript = ZELK_NODE_PTY_SCRIPT;

std::optional<std::filesystem::path> find_node() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // Without a colon the substr takes the whole remainder, so the last PATH entry needs no
    // special case. For "/a:/b" it tries /a/node, then /b/node.
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return std::nullopt;
}

// The script, started with its standard input and output on pipes of ours.
struct NodeScript {
  pid_t pid = -1;
  int in = -1;
  int out = -1;

  NodeScript(const std::filesystem::path& node, const std::vector<std::string>& shell_args) {
    std::vector<std::string> argv = {node.string(), kScript.string(), kFixture.string()};
    argv.insert(argv.end(), shell_args.begin(), shell_args.end());
    // These pointers reach into argv's strings, so argv must stay unchanged until execv.
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    int to_child[2], from_child[2];
    // Close-on-exec keeps the spare ends out of the script; holding a copy of its own input's
    // write end, it would never see that input end. The dup2 copies on 0 and 1 don't carry the
    // flag.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("node-pty: pipe");
    // As wide as the host's standard output, so neither reader is held up by a small pipe.
    ::fcntl(from_child[1], F_SETPIPE_SZ, 1 << 20);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in = to_child[1];
    out = from_child[0];
  }

  // Input closes first, then the output is drained, then the child is reaped. Waiting before
  // draining could hang on a script blocked by a full pipe.
  ~NodeScript() {
    if (in >= 0) ::close(in);
    // Whatever the script still writes is read and dropped, so it can reach its end.
    char sink[65536];
    while (::read(out, sink, sizeof sink) > 0) {
    }
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

}  // namespace

std::optional<std::string> node_pty_missing() {
  if (!find_node()) return "node is not on PATH";
  // Looks for the built addon, so a package folder without its build counts as missing.
  if (!std::filesystem::exists(kFixture / "node_modules" / "node-pty" / "build" / "Release" /
                               "pty.node")) {
    return "the node-pty fixture is not installed (scripts/setup installs it into " +
           kFixture.string() + ")";
  }
  return std::nullopt;
}

NodePtyRun node_pty_run(const std::vector<std::string>& shell_args) {
  NodeScript script(*find_node(), shell_args);
  char ready = 0;
  // Taking the ready byte here keeps it out of the byte count.
  if (::read(script.out, &ready, 1) != 1 || ready != 'R')
    throw std::runtime_error("node-pty: the script did not start");

  std::string buffer(1 << 20, '\0');
  const auto start = Clock::now();
  write_all(script.in, "\n", "node-pty: write to the script failed");
  NodePtyRun run;
  auto last = start;
  for (ssize_t n; (n = ::read(script.out, buffer.data(), buffer.size())) > 0;) {
    run.bytes += static_cast<std::size_t>(n);
    // Set only after a read that brought data, so the wait for the end of the output stays out of
    // the rate.
    last = Clock::now();
  }
  // With no bytes, last would equal start and the rate would be zero divided by zero.
  if (run.bytes == 0) throw std::runtime_error("node-pty: no output");
  run.mib_per_second = static_cast<double>(run.bytes) / (1 << 20) /
                       std::chrono::duration<double>(last - start).count();
  return run;
}

}  // namespace zelk::bench
