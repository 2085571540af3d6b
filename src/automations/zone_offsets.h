#pragma once
// The local time zone's offsets from UTC, asked of the C library once per UTC day and kept.
// A due check converts thousands of candidate times, and every `mktime` walks the zone's
// rules several times over; one `ZoneOffsets` for the whole check asks about each day once.
// A day whose two ends have different offsets is searched to the second for its change; a
// zone is taken to change its offset at most once in a UTC day.
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace zelk::automations {

class ZoneOffsets {
 public:
  // Seconds east of UTC in force at `utc` (seconds since 1970).
  std::int64_t offset_at(std::int64_t utc);

  // The local day (days since 1970) and the seconds into it at `utc`.
  struct Clock {
    std::int64_t day = 0;
    std::int64_t second = 0;
  };
  Clock local_clock(std::int64_t utc);

  // The one UTC second whose local time is `wall` (local seconds since 1970); none when that
  // local time is skipped (clocks went forward) or happens twice (clocks went back).
  std::optional<std::int64_t> unique_instant_of(std::int64_t wall);

 private:
  struct Day {
    std::int64_t change = 0;  // the first second on `after`; past the day when none
    std::int64_t before = 0;
    std::int64_t after = 0;
  };
  const Day& day(std::int64_t index);
  std::int64_t probe(std::int64_t utc);

  std::unordered_map<std::int64_t, Day> days_;
  std::unordered_map<std::int64_t, std::int64_t> probes_;
};

}  // namespace zelk::automations
