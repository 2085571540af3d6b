#pragma once
// The shared states built once at start-up and handed to every request task.
#include <filesystem>
#include <memory>

#include "core/service.h"
#include "host/host_output.h"

namespace zelk::host {

struct HostStates {
  std::shared_ptr<core::CoreService> core;
  std::shared_ptr<HostOutput> output;
  std::filesystem::path data_dir;
};

}  // namespace zelk::host
