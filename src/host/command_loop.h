#pragma once
// The request tasks: one task per request, so a slow request never delays a quick one.
// Responses leave in the order the tasks finish.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/host_request.h"
#include "protocol/answer.h"
#include "protocol/event_sink.h"
#include "runtime/task_pool.h"

namespace zelk::host {

// How a request is answered: the router in the program, a stand-in in tests.
using Dispatch = std::function<protocol::Answer(std::string_view cmd, const nlohmann::json& args)>;
// The quick form, tried first on the thread that reads the requests (Router::route_quick):
// nullopt for a request that Dispatch is to run on the pool.
using QuickDispatch = std::function<std::optional<protocol::QuickAnswer>(
    std::string_view cmd, const nlohmann::json& args)>;

// Commands that never wait long (no network, no child, at most a short wait for their owner,
// as a kill waits for its terminal to end) run on a pool of their own: jobs blocked on the
// shared pool cannot hold them up.
struct PromptLane {
  std::function<bool(std::string_view cmd)> takes;
  runtime::TaskPool* pool = nullptr;  // none: every command runs on the shared pool
};

// Requests are queued only while fewer than this many wait in the pool for a thread: how far
// a front end may run ahead.
inline constexpr std::size_t kMaxQueuedRequests = 1024;

// Runs each request given to it as a task on `pool`, so a slow request never holds up the one
// that gives them (the stdin reader) nor another request.
class RequestTasks {
 public:
  RequestTasks(std::shared_ptr<protocol::EventSink> output, Dispatch dispatch,
               runtime::TaskPool& pool = runtime::shared_pool(), QuickDispatch quick = {},
               PromptLane prompt = {});
  ~RequestTasks();  // waits for every started request
  RequestTasks(const RequestTasks&) = delete;
  RequestTasks& operator=(const RequestTasks&) = delete;

  // Starts a task for every request of `batch` and empties it, waiting while
  // kMaxQueuedRequests wait in the pool for a thread. A request the pool cannot take (it has
  // no thread and can start none) is answered with an error at once. A request with a quick
  // form runs that form on the calling thread instead, and gives no task: its answer is
  // written there, or once its work's owner has done it.
  void start(std::vector<json::HostRequest>& batch);

  // One request's task, counted and numbered in reading order: to be run by the thread that
  // read the request, or given to start.
  struct Task {
    std::string id;
    std::function<void()> run;
    bool prompt = false;  // runs on the prompt lane
  };
  // Takes `request` as start takes each request of a batch: a request with a quick form gives
  // no task.
  std::optional<Task> take(json::HostRequest request);
  // Starts `task` on the pool, as start starts a batch's tasks.
  void start(Task task);

  // Waits until every started request has written its response.
  void wait_all();

  // Writes a line for the thread that reads the requests, which never waits on the output:
  // the line is handed over to the output's own thread.
  void write_from_reader(std::string_view line);

 private:
  struct Running;
  void start_some(std::span<json::HostRequest> requests);
  // Queues counted tasks on `pool`; where the pool can run none, each is answered with an
  // error at once, under its id.
  void spawn_or_answer(runtime::TaskPool& pool, std::vector<std::function<void()>>& jobs,
                       const std::vector<std::string>& ids);
  // Hands the answer to the output once it has come, on the thread that supplies it; a throw
  // there answers "internal error: …" instead. Counted as running until then.
  void answer_when_ready(const std::string& id, runtime::Later<protocol::Answer> answer);
  // Answers "internal error: <failure>" under `id`, for a request whose answer failed.
  static void answer_failure(protocol::EventSink& output, const std::string& id,
                             std::string_view failure) noexcept;

  std::shared_ptr<protocol::EventSink> output_;
  Dispatch dispatch_;
  runtime::TaskPool& pool_;
  QuickDispatch quick_;
  PromptLane prompt_;
  std::unique_ptr<Running> running_;
  // The arrival number of the latest request started; each task runs under its own.
  std::uint64_t last_arrival_ = 0;
};

// The output as the thread that reads the requests writes it (the answers to lines that are
// no request): every line is handed over, so that thread never waits on the front end.
class ReaderOutput : public protocol::EventSink {
 public:
  explicit ReaderOutput(RequestTasks& tasks) : tasks_(tasks) {}
  void write_line(std::string_view line) override { tasks_.write_from_reader(line); }

 private:
  RequestTasks& tasks_;
};

// Runs one request and writes its response line. A handler that throws is answered with
// "internal error: …" so its request never goes unanswered.
void run_request_task(const json::HostRequest& request, protocol::EventSink& output,
                      const Dispatch& dispatch);

}  // namespace zelk::host
