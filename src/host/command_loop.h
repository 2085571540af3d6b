#pragma once
// The command loop: one task per request, so a slow request never delays a quick one.
// Responses leave in the order the tasks finish.
#include <functional>
#include <memory>

#include "host/dispatcher.h"
#include "json/host_request.h"
#include "runtime/channel.h"

namespace zelk::host {

struct HostStates;

// How a request is answered; handle_request in the program, a stand-in in tests.
using Dispatch = std::function<Answer(std::string_view cmd, const nlohmann::json& args, HostStates&)>;

// Serves requests until the channel is closed and drained, then waits until every running
// request has written its response.
void run_command_loop(runtime::Channel<json::HostRequest>& requests,
                      const std::shared_ptr<HostStates>& states,
                      const Dispatch& dispatch = handle_request);

// Runs one request and writes its response line. A handler that throws is answered with
// "internal error: …" so its request never goes unanswered.
void run_request_task(const json::HostRequest& request, HostStates& states,
                      const Dispatch& dispatch = handle_request);

}  // namespace zelk::host
