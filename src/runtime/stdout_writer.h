#pragma once
// The one writer of standard output. Protocol lines and log lines alike go through
// `write_line`: each line whole with its "\n", never interleaved with another. Lines that
// become ready while another thread is writing leave together in that thread's next write
// call, in the order they came. Write failures (a closed pipe) are ignored.
#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

namespace zelk::runtime {

// `Now`: the line is written before the call returns, or queued behind the write in progress,
// whose thread writes it before it returns. `MayWait`, for the answers and events of a pool's
// jobs: while more jobs wait in that pool's queue, a short line may instead be left for one
// write together with the lines of the jobs behind it. That write is a job of its own queued
// behind them, and the line waits no longer than a job queued beside it waits to start, nor,
// where those jobs are slow and every worker is held, more than a millisecond: a thread of
// the writer's own writes it then. Log lines never wait: the pool logs under its own lock.
enum class Pace { Now, MayWait };

void write_line(std::string_view line, Pace pace = Pace::Now);
// One line given in pieces, written as write_line writes them joined; a large line goes out
// without being copied into one string first.
void write_line_parts(std::span<const std::string_view> parts, Pace pace = Pace::Now);

// Several whole lines at once, each already ending in "\n": lines ready together leave in
// one write.
void write_lines(std::string_view lines, Pace pace = Pace::Now);

// Writes the line as write_line does, but only where that cannot hold up the caller: queued
// behind a writer at work (or beside lines left for a flush) with room to wait, or a short line
// into an output that takes it now. Answers false, writing nothing, otherwise. For the thread
// that reads the requests, which must never wait on the front end.
bool write_line_if_room(std::string_view line);

// Writes the line as write_line does without ever holding up the caller, and is never
// refused: where it cannot leave at once, the writer's own thread writes it. For a thread that
// must not wait (the one reading requests, a terminal's) with a line that must go out: the
// answer of decided work. It waits in memory for the front end meanwhile, so it is for lines
// bounded by the requests in flight, not for a stream.
void hand_line_over(std::string_view line);

// Whether lines of `bytes` in all would be taken now without holding up their writer: queued
// behind a writer at work with room to wait, or, with none at work, written into a pipe that
// has that much room. False where the output is not a pipe. A hint: others may write first.
bool output_has_room(std::size_t bytes);

// Writes every line handed to write_line so far, those left waiting too, and waits until
// they are out.
void flush_output();

// Frees the room the writer's buffers kept from the largest burst of lines so far; they grow
// again when lines wait. A writer at work keeps them. For a quiet spell (on_quiet_release).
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
// Test seam: the longest a line left for a flush waits (default a millisecond).
void set_left_line_wait_for_tests(std::chrono::microseconds wait);

}  // namespace zelk::runtime
