#pragma once
// The command loop: one task per request, so a slow request never delays a quick one.
// Responses leave in the order the tasks finish.
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "json/host_request.h"
#include "protocol/answer.h"
#include "protocol/event_sink.h"
#include "runtime/channel.h"
#include "runtime/task_pool.h"

namespace zelk::host {

// How a request is answered: the router in the program, a stand-in in tests.
using Dispatch = std::function<protocol::Answer(std::string_view cmd, const nlohmann::json& args)>;

// Requests the loop takes from its channel only while fewer than this many wait in the pool
// for a thread; with the channel's own bound this is how far a front end may run ahead.
inline constexpr std::size_t kMaxQueuedRequests = 1024;

// Serves requests on `pool` until the channel is closed and drained, runs `at_input_end`
// (when given), then waits until every running request has written its response. A request
// the pool cannot take (it has no thread and can start none) is answered with an error at once.
void run_command_loop(runtime::Channel<json::HostRequest>& requests,
                      const std::shared_ptr<protocol::EventSink>& output, const Dispatch& dispatch,
                      const std::function<void()>& at_input_end = {},
                      runtime::TaskPool& pool = runtime::shared_pool());

// Runs one request and writes its response line. A handler that throws is answered with
// "internal error: …" so its request never goes unanswered.
void run_request_task(const json::HostRequest& request, protocol::EventSink& output,
                      const Dispatch& dispatch);

}  // namespace zelk::host
