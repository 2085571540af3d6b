/*
 * Closes the held descriptor before taking another; negative means none.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

namespace zelk::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace zelk::platform
