#pragma once
// Writes every byte to a descriptor that may take them in pieces (a pipe); throws with
// `what` when the other end is gone.
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace zelk::bench {

inline void write_all(int fd, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) throw std::runtime_error(what);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace zelk::bench
