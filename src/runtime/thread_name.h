#pragma once
// Names the calling thread as tools such as top, ps and perf show it.
#include <string_view>

namespace zelk::runtime {

// Linux keeps at most 15 characters; longer names are cut.
void name_this_thread(std::string_view name);

}  // namespace zelk::runtime
