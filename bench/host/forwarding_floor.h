#pragma once
// The least work any host must do to bring a terminal's output to its front end, with none
// of the host's own code: the thread reading the terminal hands each read to a second
// thread, which wakes every 2 ms, encodes what came in base64 and writes it as one line to
// a pipe, and a third thread reads that pipe as a front end would.
//
// Run beside the host and the bare reader, floor/bare shows what moving the output through
// another thread and a pipe costs on this machine at all, and host/floor what the host's
// own design adds to that.
#include <cstddef>
#include <string>
#include <vector>

namespace zelk::bench {

struct FloorRun {
  double mib_per_second;         // of `bytes`, from the start to the last line read
  double steady_mib_per_second;  // of `bytes`, from the first line read to the last
};

// `/bin/sh` with `shell_args` in a pseudo terminal through that path, until `bytes` of
// output have been read from it and every line has left the pipe.
FloorRun forwarding_floor_run(const std::vector<std::string>& shell_args, std::size_t bytes);

}  // namespace zelk::bench
