#pragma once
// Attaches the cloud-device dispatcher to the "cloud_device" module stop, and the start-up
// resume of an enabled link.
#include <memory>

#include "cloud_device/state.h"
#include "protocol/router.h"

namespace zelk::cloud_device {

void register_commands(protocol::Router& router, CloudDeviceContext ctx);

// After the resume delay, starts the link when it is enabled and a member is signed in; logs
// what it found. Runs on the task pool; `cancel` drops a resume the host no longer wants.
void resume_link_after_start(CloudDeviceContext ctx, runtime::CancellationToken cancel);

}  // namespace zelk::cloud_device
