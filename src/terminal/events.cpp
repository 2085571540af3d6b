/*
 * Finds where the following output begins; null data counts as empty.
 */
#include "terminal/events.h"

#include <limits>

namespace zelk::terminal {

std::uint64_t OutputEvent::next_offset() const {
  const std::uint64_t size = data ? data->size() : 0;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Subtracting first keeps the test itself from wrapping.
  return offset > max - size ? max : offset + size;
}

}  // namespace zelk::terminal
