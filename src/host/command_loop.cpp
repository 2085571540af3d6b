#include "host/command_loop.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "protocol/wire.h"
#include "runtime/logging.h"
#include "runtime/request_arrival.h"
#include "runtime/task_pool.h"

namespace zelk::host {

// Counts the request tasks still running so shutdown can wait for each to answer.
struct RequestTasks::Running {
  // Ends one request's count however its task leaves, so a throw can never leave shutdown
  // waiting for a request that is gone.
  class Done {
   public:
    explicit Done(Running& set) : set_(set) {}
    ~Done() { set_.finished(); }
    Done(const Done&) = delete;
    Done& operator=(const Done&) = delete;

   private:
    Running& set_;
  };

  // Every request's task ends here: a lock would be one more that the workers of a flood of
  // quick requests take turns at.
  void started(std::size_t count) { running_.fetch_add(count); }
  void finished() {
    if (running_.fetch_sub(1) == 1) running_.notify_all();
  }
  void wait_empty() {
    for (std::size_t now = running_.load(); now != 0; now = running_.load()) running_.wait(now);
  }

  std::atomic<std::size_t> running_ = 0;
};

namespace {

// Runs `work`; a throw becomes "internal error: …", so its request never goes unanswered.
template <typename Work>
auto answer_or_failure(const Work& work) -> decltype(work()) {
  std::string failure;
  try {
    return work();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  runtime::logger("zelk_host")->warn("command task failed e={}", failure);
  return protocol::Answer(std::unexpected("internal error: " + failure));
}

}  // namespace

void run_request_task(const json::HostRequest& request, protocol::EventSink& output,
                      const Dispatch& dispatch) {
  const protocol::Answer answer =
      answer_or_failure([&] { return dispatch(request.cmd, request.args); });
  protocol::write_host_response(output, request.id, answer);
}

RequestTasks::RequestTasks(std::shared_ptr<protocol::EventSink> output, Dispatch dispatch,
                           runtime::TaskPool& pool, QuickDispatch quick)
    : output_(std::move(output)),
      dispatch_(std::move(dispatch)),
      pool_(pool),
      quick_(std::move(quick)),
      running_(std::make_unique<Running>()) {}

RequestTasks::~RequestTasks() {
  wait_all();
}

std::optional<RequestTasks::Task> RequestTasks::take(json::HostRequest request) {
  const std::uint64_t arrival = ++last_arrival_;
  if (quick_) {
    runtime::RequestArrivalScope arrived(arrival);
    auto quick = answer_or_failure([&]() -> std::optional<protocol::QuickAnswer> {
      return quick_(request.cmd, request.args);
    });
    if (quick) {
      // On the reading thread, which nothing may end.
      try {
        if (auto* answer = std::get_if<protocol::Answer>(&*quick)) {
          write_from_reader(protocol::serialize_host_response(request.id, *answer));
        } else {
          answer_when_ready(std::move(request.id),
                            std::get<runtime::Later<protocol::Answer>>(std::move(*quick)));
        }
      } catch (const std::exception& e) {
        runtime::logger("zelk_host")->warn("could not answer a request e={}", e.what());
      }
      return std::nullopt;
    }
  }
  running_->started(1);
  std::string id = request.id;
  return Task{std::move(id), [&running = *running_, &dispatch = dispatch_, output = output_,
                              request = std::move(request), arrival] {
                Running::Done done(running);
                runtime::RequestArrivalScope arrived(arrival);
                run_request_task(request, *output, dispatch);
              }};
}

void RequestTasks::write_from_reader(std::string line) {
  if (output_->write_line_if_room(line)) return;
  // The front end is not reading: a request task waits for it instead.
  running_->started(1);
  write_on_pool([&running = *running_, output = output_, line = std::move(line)] {
    Running::Done done(running);
    output->write_line(line);
  });
}

void RequestTasks::answer_when_ready(std::string id, runtime::Later<protocol::Answer> answer) {
  running_->started(1);
  // Whoever supplies the answer (a terminal's own thread) must not wait on the output.
  answer.then(
      [this, &running = *running_, output = output_, id = std::move(id)](protocol::Answer answer) {
        write_on_pool([&running, output, id, answer = std::move(answer)] {
          Running::Done done(running);
          protocol::write_host_response(*output, id, answer);
        });
      });
}

void RequestTasks::write_on_pool(std::function<void()> job) {
  bool spawned = false;
  try {
    spawned = pool_.spawn(job);
  } catch (const std::exception& e) {
    runtime::logger("zelk_host")->warn("could not queue an answer e={}", e.what());
  }
  // No thread to be had: written here after all.
  if (!spawned) job();
}

void RequestTasks::start(Task task) {
  pool_.wait_for_room(kMaxQueuedRequests);
  std::vector<std::string> ids{std::move(task.id)};
  std::vector<std::function<void()>> jobs;
  jobs.push_back(std::move(task.run));
  spawn_or_answer(jobs, ids);
}

// Queues a batch of requests on the pool.
void RequestTasks::start_some(std::span<json::HostRequest> batch) {
  std::vector<std::string> ids;  // to answer under should the pool refuse the tasks
  std::vector<std::function<void()>> jobs;
  ids.reserve(batch.size());
  jobs.reserve(batch.size());
  for (json::HostRequest& request : batch) {
    auto task = take(std::move(request));
    if (!task) continue;
    ids.push_back(std::move(task->id));
    jobs.push_back(std::move(task->run));
  }
  spawn_or_answer(jobs, ids);
}

void RequestTasks::spawn_or_answer(std::vector<std::function<void()>>& jobs,
                                   const std::vector<std::string>& ids) {
  if (jobs.empty()) return;
  bool spawned = false;
  try {
    spawned = pool_.spawn_all(jobs);
  } catch (const std::exception& e) {
    runtime::logger("zelk_host")->warn("could not queue a request task e={}", e.what());
  }
  if (spawned) return;
  for (const std::string& id : ids) {
    running_->finished();
    try {
      write_from_reader(protocol::serialize_host_response(
          id, std::unexpected("internal error: no thread to run the request")));
    } catch (const std::exception& e) {
      runtime::logger("zelk_host")->warn("could not answer a request e={}", e.what());
    }
  }
}

void RequestTasks::start(std::vector<json::HostRequest>& batch) {
  // Requests are queued only while the pool has room for them, so a flood waits in the
  // front end's pipe, not in our memory.
  std::span<json::HostRequest> left(batch);
  while (!left.empty()) {
    const std::size_t room = std::min(left.size(), pool_.wait_for_room(kMaxQueuedRequests));
    start_some(left.first(room));
    left = left.subspan(room);
  }
  batch.clear();
}

void RequestTasks::wait_all() {
  running_->wait_empty();
}

}  // namespace zelk::host
