#pragma once
// The operating system's text for an errno value.
#include <string>

namespace zelk::platform {

// "No such file or directory"
std::string os_error_text(int error);

// "No such file or directory (os error 2)": the form terminal errors carry.
std::string os_error_text_with_code(int error);

}  // namespace zelk::platform
