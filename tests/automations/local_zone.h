#pragma once
// Runs a test under a named time zone: TZ is set and read again, and put back afterwards.
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "automations/schedule.h"

namespace zelk::automations {

class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// The instant of an RFC 3339 text; the tests' texts are always valid.
inline Instant at(const char* text) {
  return *text::parse_rfc3339(text);
}

}  // namespace zelk::automations
