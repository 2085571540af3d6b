#pragma once
// Schedule texts of automations: the rule form ("FREQ=DAILY;BYHOUR=9") and the phrase form
// ("every 15m", "daily at 09:00", "weekdays at 08:30", "weekly on mon,fri at 10:00"), their
// canonical text and the next fire after an instant. Daily and weekly times are wall-clock
// times of the local time zone (TZ); every instant in or out is UTC.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "automations/zone_offsets.h"
#include "text/rfc3339.h"

namespace zelk::automations {

using Instant = text::TimePoint;

// Day numbers: 1 Sunday, 2 Monday ... 7 Saturday.
using DaySet = std::set<std::uint32_t>;

struct EverySchedule {
  std::int64_t seconds = 0;  // at least 300
  bool operator==(const EverySchedule&) const = default;
};
struct DailySchedule {
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  bool operator==(const DailySchedule&) const = default;
};
struct WeeklySchedule {
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  DaySet days;  // never empty
  bool operator==(const WeeklySchedule&) const = default;
};

using AutomationSchedule = std::variant<EverySchedule, DailySchedule, WeeklySchedule>;

std::optional<AutomationSchedule> parse_automation_schedule(std::string_view text);
std::string format_automation_schedule(const AutomationSchedule& schedule);

// The first fire later than `after`; `anchor` sets the grid of interval schedules (none: the
// same as `after`). None when the fire cannot be represented (beyond the year 9999): such a
// schedule is never due.
std::optional<Instant> next_automation_fire(const AutomationSchedule& schedule, Instant after,
                                            std::optional<Instant> anchor = std::nullopt);
// The same with the offsets of a whole check: many fires in one check look up each day once.
std::optional<Instant> next_automation_fire(const AutomationSchedule& schedule, Instant after,
                                            std::optional<Instant> anchor, ZoneOffsets& zone);

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_time_of_day(std::string_view word);
std::optional<std::int64_t> parse_every_interval(std::string_view word);
std::optional<DaySet> parse_weekday_list(std::string_view text);

struct LocalDate {
  int year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};

// The local calendar date at `t` and its day number.
LocalDate local_date_of(Instant t);
std::uint32_t local_day_number(Instant t);

// The UTC instant of hour:minute on `date` in local time; `fallback` when that wall time does
// not exist (clocks went forward) or exists twice (clocks went back) on that date.
Instant local_wall_time_instant(LocalDate date, std::uint32_t hour, std::uint32_t minute,
                                Instant fallback);

// "%H:%M" of `t` in local time, with the offset in force at `t`.
std::string local_hour_minute(Instant t);

}  // namespace zelk::automations

namespace zelk::automations {
// An optional "+" or "-" and decimal digits only, in the signed 64-bit range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);
}  // namespace zelk::automations
