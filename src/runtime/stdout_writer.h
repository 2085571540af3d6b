#pragma once
// The one writer of standard output: a thread of its own that owns the line buffer and every
// write. Protocol lines and log lines alike go through `write_line`: each line whole with its
// "\n", never interleaved with another, in the order the calls came. Lines that come while
// the writer is writing leave together in its next write call, so a burst of lines costs one
// system call, and no line waits for anything but the lines ahead of it: not for a pool's
// workers, nor for the thread that gave it. Write failures (a closed pipe) are ignored.
#include <cstddef>
#include <span>
#include <string_view>

namespace zelk::runtime {

// Queues the line for the writer and returns. Where lines of a megabyte already wait for a
// front end that reads nothing, the caller waits for room first, so such a front end holds up
// its writers instead of growing our memory. A large line is not copied: its caller waits
// until the writer has written it from the caller's own buffer.
void write_line(std::string_view line);
// One line given in pieces, written as write_line writes them joined; a large line goes out
// without being copied into one string first.
void write_line_parts(std::span<const std::string_view> parts);

// Several whole lines at once, each already ending in "\n", written as write_line writes them.
void write_lines(std::string_view lines);

// Queues the line as write_line does, but never waits, even for room: for a thread that must
// not wait (the one reading requests, a terminal's) with a line that must go out, the answer
// of decided work. It waits in memory for the front end meanwhile, so it is for lines bounded
// by the requests in flight, not for a stream.
void hand_line_over(std::string_view line);

// Whether lines of `bytes` in all would be queued now without holding up their writer. A
// hint: others may write first.
bool output_has_room(std::size_t bytes);

// Waits until every line given so far has been written.
void flush_output();

// Frees the room the writer's buffers kept from the largest burst of lines so far; they grow
// again when lines wait. Buffers in use are kept. For a quiet spell (on_quiet_release).
void release_output_buffers();

// Where standard output is a pipe, asks for a larger one (as large as the system allows, up
// to 1 MiB): terminal output leaves in lines of tens of KiB, and a 64 KiB pipe would hand
// the writer and the front end's reader to each other every line or two. Failures are
// ignored; the pipe keeps its size.
void widen_output_pipe();

// Ignores SIGPIPE for the process, so a front end that closes its end cannot kill us.
void ignore_sigpipe();

// Test seam: send lines to another descriptor (default 1), after the lines already given.
// Not for production use.
void redirect_output_for_tests(int fd);

}  // namespace zelk::runtime
