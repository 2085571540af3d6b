#include "platform/os_error.h"

#include <cstring>

namespace zelk::platform {

std::string os_error_text(int error) {
  char buf[256];
  // The GNU strerror_r: answers the text, which may or may not be in `buf`. Unlike
  // strerror it is safe while other threads ask too.
  return ::strerror_r(error, buf, sizeof buf);
}

std::string os_error_text_with_code(int error) {
  return os_error_text(error) + " (os error " + std::to_string(error) + ")";
}

}  // namespace zelk::platform
