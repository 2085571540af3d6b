#pragma once
// The one writer of standard output. Protocol lines and log lines alike go through
// `write_line`: one whole line with its "\n" in one write call, under one lock, so no
// two lines ever interleave. Write failures (a closed pipe) are ignored.
#include <string_view>

namespace zelk::runtime {

void write_line(std::string_view line);

// Ignores SIGPIPE for the process, so a front end that closes its end cannot kill us.
void ignore_sigpipe();

// Test seam: send lines to another descriptor (default 1). Not for production use.
void redirect_output_for_tests(int fd);

}  // namespace zelk::runtime
