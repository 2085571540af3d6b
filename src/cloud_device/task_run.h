#pragma once
// Runs one phone task to its end: an agent turn, or input typed into a terminal and its
// newest output sent back. The outcome goes to the cloud as task statuses and to the front
// end as the event "cloud-device-task"; nothing is returned.
#include "cloud_device/state.h"
#include "cloud_device/task.h"

namespace zelk::cloud_device {

void run_cloud_device_task(CloudDeviceContext& ctx, const CloudTask& task);

}  // namespace zelk::cloud_device
