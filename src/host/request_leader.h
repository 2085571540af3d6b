#pragma once
// Who reads the requests, and where a lone request runs. One thread at a time reads. The
// home thread (the one that calls run) starts out reading and never runs a request: it hands
// each to the request tasks, where a worker must wake to take it. After a lone request it
// lends the reading to an idle worker, so that the next one is read by a thread that can run
// it at once: a worker that reads a lone request passes the reading on (to another idle
// worker, else back home) and runs that request itself, with no wake between the reading and
// the running. A worker gives the reading back home when it reads a batch, so a flood is read
// where it always was, and when no input came for a while, so it can leave the pool's idle
// workers to be renewed.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "host/command_loop.h"
#include "host/stdin_reader.h"
#include "runtime/task_pool.h"

namespace zelk::host {

class RequestLeader {
 public:
  // `give_back_after`: how long a worker that reads waits for input before it gives the
  // reading back home. `input_ended` runs once, at once, on the thread that found the input's
  // end: what must stop with the front end (its shells, the turns) need not wait for the
  // requests that run.
  RequestLeader(StdinRequests& input, RequestTasks& tasks, runtime::TaskPool& pool,
                std::chrono::milliseconds give_back_after, std::function<void()> input_ended);
  RequestLeader(const RequestLeader&) = delete;
  RequestLeader& operator=(const RequestLeader&) = delete;

  // Reads on the calling thread, and lends the reading to pool workers, until the input has
  // ended; returns once it has.
  void run();

  // Whether the home thread holds the reading. For tests.
  bool home_reads() {
    std::lock_guard lock(mutex_);
    return home_reads_;
  }

 private:
  // Reads at home until the reading is lent or the input ends.
  void read_at_home();
  // Reads on a pool worker until the reading passes on or the input ends; runs the lone
  // request it read last, if any.
  void read_on_worker();
  // Passes the reading to an idle worker; answers false when none was free to take it.
  bool lend_reading();
  void give_back_home();
  void end_input();

  StdinRequests& input_;
  RequestTasks& tasks_;
  runtime::TaskPool& pool_;
  std::chrono::milliseconds give_back_after_;
  std::function<void()> input_ended_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool home_reads_ = true;
  bool ended_ = false;
};

}  // namespace zelk::host
