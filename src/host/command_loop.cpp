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
                           runtime::TaskPool& pool, QuickDispatch quick, PromptLane prompt)
    : output_(std::move(output)),
      dispatch_(std::move(dispatch)),
      pool_(pool),
      quick_(std::move(quick)),
      prompt_(std::move(prompt)),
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
      // On the reading thread, which nothing may end. Whatever fails here fails before the
      // answer is written or its continuation left, so the failure is the one answer.
      try {
        if (auto* answer = std::get_if<protocol::Answer>(&*quick)) {
          write_from_reader(protocol::serialize_host_response(request.id, *answer));
        } else {
          answer_when_ready(request.id,
                            std::get<runtime::Later<protocol::Answer>>(std::move(*quick)));
        }
      } catch (const std::exception& e) {
        answer_failure(*output_, request.id, e.what());
      }
      return std::nullopt;
    }
  }
  running_->started(1);
  std::string id = request.id;
  const bool prompt = prompt_.pool && prompt_.takes && prompt_.takes(request.cmd);
  return Task{std::move(id),
              [&running = *running_, &dispatch = dispatch_, output = output_,
               request = std::move(request), arrival] {
                Running::Done done(running);
                runtime::RequestArrivalScope arrived(arrival);
                run_request_task(request, *output, dispatch);
              },
              prompt};
}

void RequestTasks::write_from_reader(std::string_view line) {
  output_->hand_line_over(line);
}

void RequestTasks::answer_failure(protocol::EventSink& output, const std::string& id,
                                  std::string_view failure) noexcept {
  try {
    runtime::logger("zelk_host")->warn("could not answer a request e={}", failure);
    output.hand_line_over(protocol::serialize_host_response(
        id, std::unexpected("internal error: " + std::string(failure))));
  } catch (const std::exception& e) {
    // Not even the failure can be written (no memory): nothing is left to say it with.
    runtime::logger("zelk_host")->error("request left unanswered e={}", e.what());
  } catch (...) {
  }
}

void RequestTasks::answer_when_ready(const std::string& id,
                                     runtime::Later<protocol::Answer> answer) {
  // Whoever supplies the answer (a terminal's own thread) must not wait on the output, and
  // nothing it does may leave the request unanswered or the count up.
  running_->started(1);
  try {
    answer.then([&running = *running_, output = output_, id](protocol::Answer answer) {
      Running::Done done(running);
      try {
        output->hand_line_over(protocol::serialize_host_response(id, answer));
      } catch (const std::exception& e) {
        answer_failure(*output, id, e.what());
      }
    });
  } catch (...) {
    running_->finished();
    throw;
  }
}

void RequestTasks::start(Task task) {
  runtime::TaskPool& pool = task.prompt ? *prompt_.pool : pool_;
  pool.wait_for_room(kMaxQueuedRequests);
  std::vector<std::string> ids{std::move(task.id)};
  std::vector<std::function<void()>> jobs;
  jobs.push_back(std::move(task.run));
  spawn_or_answer(pool, jobs, ids);
}

// Queues a batch of requests on the pools.
void RequestTasks::start_some(std::span<json::HostRequest> batch) {
  // The ids, to answer under should a pool refuse the tasks.
  std::vector<std::string> ids, prompt_ids;
  std::vector<std::function<void()>> jobs, prompt_jobs;
  ids.reserve(batch.size());
  jobs.reserve(batch.size());
  for (json::HostRequest& request : batch) {
    auto task = take(std::move(request));
    if (!task) continue;
    (task->prompt ? prompt_ids : ids).push_back(std::move(task->id));
    (task->prompt ? prompt_jobs : jobs).push_back(std::move(task->run));
  }
  if (!prompt_jobs.empty()) spawn_or_answer(*prompt_.pool, prompt_jobs, prompt_ids);
  spawn_or_answer(pool_, jobs, ids);
}

void RequestTasks::spawn_or_answer(runtime::TaskPool& pool,
                                   std::vector<std::function<void()>>& jobs,
                                   const std::vector<std::string>& ids) {
  if (jobs.empty()) return;
  bool spawned = false;
  try {
    spawned = pool.spawn_all(jobs);
  } catch (const std::exception& e) {
    runtime::logger("zelk_host")->warn("could not queue a request task e={}", e.what());
  }
  if (spawned) return;
  for (const std::string& id : ids) {
    running_->finished();
    answer_failure(*output_, id, "no thread to run the request");
  }
}

void RequestTasks::start(std::vector<json::HostRequest>& batch) {
  // Requests are queued only while the pool has room for them, so a flood waits in the
  // front end's pipe, not in our memory.
  std::span<json::HostRequest> left(batch);
  while (!left.empty()) {
    std::size_t room = std::min(left.size(), pool_.wait_for_room(kMaxQueuedRequests));
    if (prompt_.pool) room = std::min(room, prompt_.pool->wait_for_room(kMaxQueuedRequests));
    start_some(left.first(room));
    left = left.subspan(room);
  }
  batch.clear();
}

void RequestTasks::wait_all() {
  running_->wait_empty();
}

}  // namespace zelk::host
