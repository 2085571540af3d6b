/*
 * Streams an error as its text alone, without the kind.
 */
#include "protocol/error.h"

#include <ostream>

namespace zelk::protocol {

std::ostream& operator<<(std::ostream& out, const Error& error) {
  return out << error.text;
}

}  // namespace zelk::protocol
