#pragma once
// node-pty's own delivery of a terminal's output to a C reader: a small node script
// (node_pty_cat.js) starts the shell in node-pty and writes every chunk it is handed to its
// standard output, which the benchmark reads as plain bytes. Beside the host, host/node-pty
// shows what the host costs against the terminal library most front ends would use instead.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zelk::bench {

// Why the case cannot run here (no node, or the node-pty fixture was not installed), or
// nullopt when it can.
std::optional<std::string> node_pty_missing();

struct NodePtyRun {
  double mib_per_second = 0;  // of the bytes delivered, from the start to the last byte read
  std::size_t bytes = 0;      // delivered before node-pty reported the exit
};

// `/bin/sh` with `shell_args` in node-pty, read until the script ends. The clock starts with
// the start request, once node has loaded node-pty. node-pty may drop the last few KiB of a
// flood when the shell exits (it closes its terminal a moment after the exit); the rate is
// of what it delivered.
NodePtyRun node_pty_run(const std::vector<std::string>& shell_args);

}  // namespace zelk::bench
