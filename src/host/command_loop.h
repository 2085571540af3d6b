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

// Requests are queued only while fewer than this many wait in the pool for a thread: how far
// a front end may run ahead.
inline constexpr std::size_t kMaxQueuedRequests = 1024;

// Runs each request given to it as a task on `pool`, so a slow request never holds up the one
// that gives them (the stdin reader) nor another request.
class RequestTasks {
 public:
  RequestTasks(std::shared_ptr<protocol::EventSink> output, Dispatch dispatch,
               runtime::TaskPool& pool = runtime::shared_pool(), QuickDispatch quick = {});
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
  };
  // Takes `request` as start takes each request of a batch: a request with a quick form gives
  // no task.
  std::optional<Task> take(json::HostRequest request);
  // Starts `task` on the pool, as start starts a batch's tasks.
  void start(Task task);

  // Waits until every started request has written its response.
  void wait_all();

  // Writes a line for the thread that reads the requests, which never waits on the output:
  // where the line cannot leave at once, a request task writes it.
  void write_from_reader(std::string line);

 private:
  struct Running;
  void start_some(std::span<json::HostRequest> requests);
  // Queues counted tasks on the pool; where the pool can run none, each is answered with an
  // error at once, under its id.
  void spawn_or_answer(std::vector<std::function<void()>>& jobs,
                       const std::vector<std::string>& ids);
  // Writes the answer once it has come, from a request task.
  void answer_when_ready(std::string id, runtime::Later<protocol::Answer> answer);
  void write_on_pool(std::function<void()> job);

  std::shared_ptr<protocol::EventSink> output_;
  Dispatch dispatch_;
  runtime::TaskPool& pool_;
  QuickDispatch quick_;
  std::unique_ptr<Running> running_;
  // The arrival number of the latest request started; each task runs under its own.
  std::uint64_t last_arrival_ = 0;
};

// The output as the thread that reads the requests writes it (the answers to lines that are
// no request): a line that cannot leave at once is written by a request task.
class ReaderOutput : public protocol::EventSink {
 public:
  explicit ReaderOutput(RequestTasks& tasks) : tasks_(tasks) {}
  void write_line(std::string_view line) override { tasks_.write_from_reader(std::string(line)); }

 private:
  RequestTasks& tasks_;
};

// Runs one request and writes its response line. A handler that throws is answered with
// "internal error: …" so its request never goes unanswered.
void run_request_task(const json::HostRequest& request, protocol::EventSink& output,
                      const Dispatch& dispatch);

}  // namespace zelk::host
