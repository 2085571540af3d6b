#pragma once
// Who reads the requests. One thread at a time reads (the leader); when it has read a lone
// request and another thread is free to read on, it passes the reading on and runs that
// request itself, so the request starts at once instead of waiting for a worker to wake. The
// reading is passed to the home thread (the one that called run) when it waits, else to an
// idle worker of the pool; a worker that read a batch of several gives the reading back to a
// waiting home thread, so a flood is read where it was before. A batch, or a lone request
// with no thread free to read on, goes to the request tasks.
//
// The home thread runs requests, and the children they start are its own: it must not be the
// process's main thread, whose children the subreaper takes for adopted orphans.
#include <condition_variable>
#include <functional>
#include <mutex>

#include "host/command_loop.h"
#include "host/stdin_reader.h"
#include "runtime/task_pool.h"

namespace zelk::host {

class RequestLeader {
 public:
  // `input_ended` runs once, on the thread that found the input's end, at once: what must
  // stop with the front end (its shells, the turns) need not wait for a request that the
  // home thread may be running.
  RequestLeader(StdinRequests& input, RequestTasks& tasks, runtime::TaskPool& pool,
                std::function<void()> input_ended);
  RequestLeader(const RequestLeader&) = delete;
  RequestLeader& operator=(const RequestLeader&) = delete;

  // Reads and runs requests on the calling thread, and lends the reading to pool workers,
  // until the input has ended; returns once it has and the calling thread is free.
  void run();

  // Whether run()'s thread waits to be passed the reading. For tests.
  bool home_waits() {
    std::lock_guard lock(mutex_);
    return home_waiting_ && !home_reads_;
  }

 private:
  // Reads until the input ends or the reading passed to another thread.
  void lead(bool at_home);
  // Passes the reading to the waiting home thread, or when `to_pool` to an idle worker;
  // answers whether another thread now reads.
  bool pass_reading(bool at_home, bool to_pool);
  void end_input();

  StdinRequests& input_;
  RequestTasks& tasks_;
  runtime::TaskPool& pool_;
  std::function<void()> input_ended_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool home_waiting_ = false;  // the home thread is free to read
  bool home_reads_ = false;    // the reading was passed to it
  bool ended_ = false;
};

}  // namespace zelk::host
