/*
 * Answers offset questions from two caches that grow as they are asked. Single seconds come from
 * the C library; a UTC day is condensed into the offsets at its two ends and the second of the
 * change between them. The conversions in both directions read only these days. Nothing here
 * locks, so threads must not share an object unguarded.
 */
#include "automations/zone_offsets.h"

#include <time.h>

#include <algorithm>
#include <vector>

namespace zelk::automations {
namespace {

constexpr std::int64_t kSecondsInDay = 86400;
// Wider than any offset a zone has had, so every offset that could map a local time to an
// instant is seen.
constexpr std::int64_t kOffsetReach = 26 * 3600;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Division truncates toward zero, so a negative inexact quotient is lowered by one: second -1
  // belongs to day -1, not day 0.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::int64_t ZoneOffsets::probe(std::int64_t utc) {
  if (const auto found = probes_.find(utc); found != probes_.end()) return found->second;
  const time_t secs = static_cast<time_t>(utc);
  struct tm out {};
  // A time the C library cannot convert is treated as UTC.
  const std::int64_t offset = localtime_r(&secs, &out) ? out.tm_gmtoff : 0;
  probes_.emplace(utc, offset);
  return offset;
}

const ZoneOffsets::Day& ZoneOffsets::day(std::int64_t index) {
  if (const auto found = days_.find(index); found != days_.end()) return found->second;
  const std::int64_t start = index * kSecondsInDay;
  const std::int64_t end = start + kSecondsInDay;
  // With no change, the mark past the end makes every second of the day take the first offset.
  Day d{end + 1, probe(start), probe(end)};
  if (d.before != d.after) {
    // The first second in (start, end] that has the end's offset.
    std::int64_t lo = start;
    std::int64_t hi = end;
    // The search keeps lo on the old offset and hi off it, so hi ends as the first second after
    // the change, within 17 halvings of a day.
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if (probe(mid) == d.before) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    d.change = hi;
  }
  // References into an unordered_map survive later insertions, so callers may hold one while other
  // days are added.
  return days_.emplace(index, d).first->second;
}

std::int64_t ZoneOffsets::offset_at(std::int64_t utc) {
  const Day& d = day(floor_div(utc, kSecondsInDay));
  return utc < d.change ? d.before : d.after;
}

ZoneOffsets::Clock ZoneOffsets::local_clock(std::int64_t utc) {
  const std::int64_t local = utc + offset_at(utc);
  const std::int64_t day = floor_div(local, kSecondsInDay);
  return {day, local - day * kSecondsInDay};
}

std::optional<std::int64_t> ZoneOffsets::unique_instant_of(std::int64_t wall) {
  std::vector<std::int64_t> offsets;
  const std::int64_t first = floor_div(wall - kOffsetReach, kSecondsInDay);
  const std::int64_t last = floor_div(wall + kOffsetReach, kSecondsInDay);
  for (std::int64_t i = first; i <= last; ++i) {
    const Day& d = day(i);
    for (const std::int64_t o : {d.before, d.after}) {
      if (std::find(offsets.begin(), offsets.end(), o) == offsets.end()) offsets.push_back(o);
    }
  }
  std::optional<std::int64_t> found;
  for (const std::int64_t o : offsets) {
    const std::int64_t t = wall - o;
    // An offset counts only if it is in force at the instant it yields. Where +1h becomes +2h at
    // 01:00 UTC, wall time 02:30 yields 01:30 and 00:30 UTC, and both fail. Where +2h goes back to
    // +1h at 01:00 UTC, both pass, and the second match gives none.
    if (offset_at(t) != o) continue;
    if (found) return std::nullopt;  // distinct offsets give distinct instants
    found = t;
  }
  return found;
}

}  // namespace zelk::automations
