#include "host/command_loop.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "protocol/wire.h"
#include "runtime/logging.h"
#include "runtime/task_pool.h"

namespace zelk::host {
namespace {

// Counts the request tasks still running so shutdown can wait for each to answer.
class RequestSet {
 public:
  // Ends one request's count however its task leaves, so a throw can never leave shutdown
  // waiting for a request that is gone.
  class Done {
   public:
    explicit Done(RequestSet& set) : set_(set) {}
    ~Done() { set_.finished(); }
    Done(const Done&) = delete;
    Done& operator=(const Done&) = delete;

   private:
    RequestSet& set_;
  };

  void started(std::size_t count) {
    std::lock_guard lock(mutex_);
    running_ += count;
  }
  void finished() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }
  void wait_empty() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

protocol::Answer answer_request(const json::HostRequest& request, const Dispatch& dispatch) {
  std::string failure;
  try {
    return dispatch(request.cmd, request.args);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  runtime::logger("zelk_host")->warn("command task failed e={}", failure);
  return std::unexpected("internal error: " + failure);
}

// Queues a batch of requests on the pool; where the pool can run none, each is answered
// with an error at once.
void start_requests(std::vector<json::HostRequest>& batch, RequestSet& running,
                    const std::shared_ptr<protocol::EventSink>& output, const Dispatch& dispatch,
                    runtime::TaskPool& pool) {
  std::vector<std::string> ids;  // to answer under should the pool refuse the tasks
  std::vector<std::function<void()>> jobs;
  ids.reserve(batch.size());
  jobs.reserve(batch.size());
  running.started(batch.size());
  for (json::HostRequest& request : batch) {
    ids.push_back(request.id);
    jobs.emplace_back([&running, &dispatch, output, request = std::move(request)] {
      RequestSet::Done done(running);
      run_request_task(request, *output, dispatch);
    });
  }
  bool spawned = false;
  try {
    spawned = pool.spawn_all(jobs);
  } catch (const std::exception& e) {
    runtime::logger("zelk_host")->warn("could not queue a request task e={}", e.what());
  }
  if (spawned) return;
  for (const std::string& id : ids) {
    running.finished();
    try {
      output->write_line(protocol::serialize_host_response(
          id, std::unexpected("internal error: no thread to run the request")));
    } catch (const std::exception& e) {
      runtime::logger("zelk_host")->warn("could not answer a request e={}", e.what());
    }
  }
}

}  // namespace

void run_request_task(const json::HostRequest& request, protocol::EventSink& output,
                      const Dispatch& dispatch) {
  const protocol::Answer answer = answer_request(request, dispatch);
  protocol::write_host_response(output, request.id, answer);
}

void run_command_loop(runtime::Channel<json::HostRequest>& requests,
                      const std::shared_ptr<protocol::EventSink>& output, const Dispatch& dispatch,
                      const std::function<void()>& at_input_end, runtime::TaskPool& pool) {
  RequestSet running;
  std::vector<json::HostRequest> batch;
  // Requests are taken only while the pool has room to queue them, so a flood waits in the
  // bounded channel and then in the front end's pipe, not in our memory.
  while (requests.recv_some(batch, pool.wait_for_room(kMaxQueuedRequests)) > 0) {
    start_requests(batch, running, output, dispatch, pool);
    batch.clear();
  }
  if (at_input_end) at_input_end();
  running.wait_empty();
}

}  // namespace zelk::host
