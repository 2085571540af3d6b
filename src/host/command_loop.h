#pragma once
// The command loop: one task per request, so a slow request never delays a quick one.
// Responses leave in the order the tasks finish.
#include <memory>

#include "json/host_request.h"
#include "runtime/channel.h"

namespace zelk::host {

struct HostStates;

// Serves requests until the channel is closed and drained, then waits until every running
// request has written its response.
void run_command_loop(runtime::Channel<json::HostRequest>& requests,
                      const std::shared_ptr<HostStates>& states);

// Runs one request and writes its response line. A handler that throws is answered with
// "internal error: …" so its request never goes unanswered.
void run_request_task(const json::HostRequest& request, HostStates& states);

}  // namespace zelk::host
