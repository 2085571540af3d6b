#pragma once

namespace zelk::host {

// The process entry: starts the host (or the daemon with --daemon, or prints the version or
// the usage with --version or --help) and answers the exit status.
int run_host_main(int argc, char** argv);

}  // namespace zelk::host
