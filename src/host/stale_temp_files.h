#pragma once
// At start, the temporary siblings a killed host left behind are removed from the folders it
// writes: its own application folder, and the project folders of the restored workspaces.
#include <cstddef>

namespace zelk::core {
class CoreService;
}

namespace zelk::host {

// Answers how many files were removed.
std::size_t sweep_stale_temp_files_at_start(core::CoreService& core);

}  // namespace zelk::host
