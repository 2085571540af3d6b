#include "automations/schedule.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <span>
#include <vector>

#include "local_zone.h"

namespace zelk::automations {
namespace {

struct ParseCase {
  const char* text;
  std::optional<const char*> canonical;  // none: not a schedule
};

TEST(AutomationSchedule, ParsesBothFormsAndPrintsTheCanonicalText) {
  const ParseCase cases[] = {
      {"  every 15m  ", "every 15m"},
      {"Every 15M", "every 15m"},
      {"every 299s", std::nullopt},
      {"every 300s", "every 5m"},
      {"every 330s", "every 5m"},
      {"every 24h", "every 1d"},
      {"every 1.5h", "every 90m"},
      {"every 0.25d", "every 6h"},
      {"every 1e3s", "every 16m"},
      {"every 4.99m", std::nullopt},
      {"every 5 m", std::nullopt},
      {"every 5x", std::nullopt},
      {"every nanm", std::nullopt},
      {"every 0x10m", std::nullopt},
      {"every -10m", std::nullopt},
      {"FREQ=MINUTELY;INTERVAL=4", std::nullopt},
      {"FREQ=MINUTELY;INTERVAL=5", "every 5m"},
      {"FREQ=HOURLY;BYMINUTE=30", "every 1h"},
      {"FREQ=HOURLY;BYMINUTE=60", std::nullopt},
      {"FREQ=DAILY;BYHOUR=9;", std::nullopt},
      {"FREQ=DAILY;BYHOUR=9", "daily at 09:00"},
      {"FREQ=DAILY;INTERVAL=3;BYHOUR=9", "daily at 09:00"},
      {"FREQ=DAILY;BYHOUR=24", std::nullopt},
      {"FREQ=DAILY;INTERVAL=0", std::nullopt},
      {"FREQ=DAILY;INTERVAL=", std::nullopt},
      {"FREQ=DAILY;INTERVAL=+-1", std::nullopt},
      {"FREQ=DAILY;BYHOUR=7;BYMINUTE=5;COUNT=3", "daily at 07:05"},
      {"freq=weekly;byday=mo, we;byhour=8", "weekly on mon,wed at 08:00"},
      {"FREQ=WEEKLY;BYDAY=FR,MO", "weekly on mon,fri at 00:00"},
      {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;BYHOUR=8", "weekdays at 08:00"},
      {"FREQ=WEEKLY;BYHOUR=8", std::nullopt},
      {"FREQ=WEEKLY;BYDAY=MO,,TU", std::nullopt},
      {"FREQ=YEARLY", std::nullopt},
      {"FREQ = DAILY", std::nullopt},
      {"FREQ=MINUTELY;INTERVAL=9223372036854775807", std::nullopt},
      {"weekly on mon,wed,fri at 10:00", "weekly on mon,wed,fri at 10:00"},
      {"weekly on mon, wed at 10:00", std::nullopt},
      {"weekly on monday at 10:00", std::nullopt},
      {"weekly on sat,sun,sa at 7:30", "weekly on sun,sat at 07:30"},
      {"weekdays at 8:30", "weekdays at 08:30"},
      {"daily at 24:00", std::nullopt},
      {"daily at 9", std::nullopt},
      {"daily 09:00", std::nullopt},
      {"daily at 9:5", "daily at 09:05"},
      {"daily at 09:05:00", std::nullopt},
      {"daily\u00a0at 09:00", "daily at 09:00"},
      {"", std::nullopt},
      {"hourly", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_automation_schedule(c.text);
    ASSERT_EQ(parsed.has_value(), c.canonical.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(format_automation_schedule(*parsed), *c.canonical) << c.text;
    }
  }
}

TEST(AutomationSchedule, IntervalWordsCountSecondsAndSaturate) {
  EXPECT_EQ(parse_every_interval("5m"), 300);
  EXPECT_EQ(parse_every_interval("1.5h"), 5400);
  EXPECT_EQ(parse_every_interval("4.99m"), 299);
  EXPECT_EQ(parse_every_interval("infd"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parse_every_interval("5"), std::nullopt);
  EXPECT_EQ(parse_every_interval("0m"), std::nullopt);
  // A span too large for any date is accepted and simply never comes due.
  const auto forever = parse_automation_schedule("every infd");
  ASSERT_TRUE(forever);
  EXPECT_EQ(next_automation_fire(*forever, at("2025-01-01T00:00:00Z")), std::nullopt);
}

TEST(AutomationSchedule, IntervalsKeepTheirAnchorGrid) {
  const AutomationSchedule hourly = EverySchedule{3600};
  const Instant a = at("2025-03-04T12:00:00Z");
  EXPECT_EQ(next_automation_fire(hourly, a), at("2025-03-04T13:00:00Z"));
  EXPECT_EQ(next_automation_fire(hourly, a, at("2025-03-04T09:30:00Z")),
            at("2025-03-04T12:30:00Z"));
  EXPECT_EQ(next_automation_fire(hourly, a, at("2025-03-04T15:00:00Z")),
            at("2025-03-04T15:00:00Z"));
}

struct FireCase {
  const char* schedule;
  const char* after;
  const char* next;
};

void expect_next_fires(std::span<const FireCase> cases) {
  for (const auto& c : cases) {
    const auto schedule = parse_automation_schedule(c.schedule);
    ASSERT_TRUE(schedule) << c.schedule;
    EXPECT_EQ(next_automation_fire(*schedule, at(c.after)), at(c.next))
        << c.schedule << " after " << c.after;
  }
}

TEST(AutomationSchedule, NextFiresInBerlinAcrossDaylightSaving) {
  LocalZone berlin("Europe/Berlin");
  // 2025-03-30: 02:00 CET jumps to 03:00 CEST; 2025-10-26: 03:00 CEST goes back to 02:00.
  const FireCase cases[] = {
      // Winter, one second before and exactly at the time.
      {"daily at 09:00", "2025-01-15T07:59:59Z", "2025-01-15T08:00:00Z"},
      {"daily at 09:00", "2025-01-15T08:00:00Z", "2025-01-16T08:00:00Z"},
      // Summer time: 09:00 is 07:00 UTC.
      {"daily at 09:00", "2025-07-01T06:00:00Z", "2025-07-01T07:00:00Z"},
      // The day after the spring change already runs on summer time.
      {"daily at 09:00", "2025-03-29T09:00:00Z", "2025-03-30T07:00:00Z"},
      // 23:30 local on the eve of the change plus 86400 s lands on 31 March: 30 March is
      // passed over.
      {"daily at 09:00", "2025-03-29T22:30:00Z", "2025-03-31T07:00:00Z"},
      // 02:30 does not exist on 30 March: asked that night, the fire moves to the next day;
      // asked the day before, the step instant itself (one day later) is the fire.
      {"daily at 02:30", "2025-03-30T00:00:00Z", "2025-03-31T00:30:00Z"},
      {"daily at 02:30", "2025-03-29T02:00:00Z", "2025-03-30T02:00:00Z"},
      // 02:30 exists twice on 26 October: the same two ways.
      {"daily at 02:30", "2025-10-26T00:00:00Z", "2025-10-27T01:30:00Z"},
      {"daily at 02:30", "2025-10-25T01:00:00Z", "2025-10-26T01:00:00Z"},
      // Weekly: 2025-01-13 is a Monday. After its time: the next Monday; on Sunday: Monday.
      {"weekly on mon at 09:00", "2025-01-13T09:00:00Z", "2025-01-20T08:00:00Z"},
      {"weekly on mon at 09:00", "2025-01-12T12:00:00Z", "2025-01-13T08:00:00Z"},
      {"weekdays at 08:00", "2025-01-17T08:00:00Z", "2025-01-20T07:00:00Z"},
      // A weekly time in the skipped hour falls back to that date's step instant.
      {"weekly on sun at 02:30", "2025-03-29T12:00:00Z", "2025-03-30T12:00:00Z"},
  };
  expect_next_fires(cases);
}

TEST(AutomationSchedule, WallTimesThatDoNotExistOrRepeatGiveTheFallback) {
  LocalZone berlin("Europe/Berlin");
  const Instant fallback = at("2000-01-01T00:00:00Z");
  EXPECT_EQ(local_wall_time_instant({2025, 3, 30}, 2, 30, fallback), fallback);
  EXPECT_EQ(local_wall_time_instant({2025, 10, 26}, 2, 30, fallback), fallback);
  EXPECT_EQ(local_wall_time_instant({2025, 10, 26}, 3, 30, fallback), at("2025-10-26T02:30:00Z"));
  EXPECT_EQ(local_wall_time_instant({2025, 3, 30}, 3, 0, fallback), at("2025-03-30T01:00:00Z"));
}

TEST(AutomationSchedule, NextFiresInNewYorkAcrossDaylightSaving) {
  LocalZone new_york("America/New_York");
  // 2025-03-09: 02:00 EST jumps to 03:00 EDT; 2025-11-02: 02:00 EDT goes back to 01:00.
  const FireCase cases[] = {
      {"daily at 09:00", "2025-03-08T14:00:00Z", "2025-03-09T13:00:00Z"},
      {"daily at 09:00", "2025-11-01T13:00:00Z", "2025-11-02T14:00:00Z"},
      // 02:30 is skipped on 9 March and 01:30 happens twice on 2 November: the step instant.
      {"daily at 02:30", "2025-03-08T08:00:00Z", "2025-03-09T08:00:00Z"},
      {"daily at 01:30", "2025-11-01T06:00:00Z", "2025-11-02T06:00:00Z"},
      {"daily at 02:30", "2025-11-01T07:00:00Z", "2025-11-02T07:30:00Z"},
      // Late on Saturday evening in New York is already Sunday in UTC.
      {"weekly on sun at 09:00", "2025-03-09T03:00:00Z", "2025-03-09T13:00:00Z"},
      {"weekly on sat at 23:30", "2025-11-01T03:00:00Z", "2025-11-02T03:30:00Z"},
  };
  expect_next_fires(cases);
}

// What the C library answers for a wall time: converted as standard and as daylight time,
// kept when exactly one instant reads back as that wall time.
std::optional<time_t> libc_wall_instant(const LocalDate& date, int hour, int minute) {
  std::vector<time_t> found;
  for (int dst : {0, 1}) {
    struct tm wall {};
    wall.tm_year = date.year - 1900;
    wall.tm_mon = static_cast<int>(date.month) - 1;
    wall.tm_mday = static_cast<int>(date.day);
    wall.tm_hour = hour;
    wall.tm_min = minute;
    wall.tm_isdst = dst;
    const time_t t = mktime(&wall);
    struct tm back {};
    localtime_r(&t, &back);
    if (back.tm_year == date.year - 1900 && back.tm_mon == static_cast<int>(date.month) - 1 &&
        back.tm_mday == static_cast<int>(date.day) && back.tm_hour == hour &&
        back.tm_min == minute && back.tm_sec == 0 &&
        std::find(found.begin(), found.end(), t) == found.end()) {
      found.push_back(t);
    }
  }
  if (found.size() != 1) return std::nullopt;
  return found[0];
}

Instant from_time_t(time_t t) {
  return Instant(std::chrono::duration_cast<text::Nanoseconds>(std::chrono::seconds(t)));
}

struct ZoneSpan {
  const char* zone;
  const char* from;  // a UTC midnight
  int days;
};

// Zones with daylight saving both ways, a half-hour change, none, a POSIX rule and a day
// skipped outright, each over its changes.
const ZoneSpan kZoneSpans[] = {
    {"Europe/Berlin", "2025-01-01T00:00:00Z", 366},
    {"America/New_York", "2025-01-01T00:00:00Z", 366},
    {"Australia/Lord_Howe", "2025-03-25T00:00:00Z", 200},
    {"Asia/Kolkata", "2025-01-01T00:00:00Z", 40},
    {"EST5EDT,M3.2.0,M11.1.0", "2025-03-01T00:00:00Z", 260},
    {"Pacific/Apia", "2011-12-25T00:00:00Z", 14},
};

TEST(AutomationSchedule, WallTimesAgreeWithTheCLibraryThroughEveryChange) {
  for (const auto& span : kZoneSpans) {
    LocalZone zone(span.zone);
    const Instant fallback = at("2000-01-01T00:00:00Z");
    for (int d = 0; d < span.days; ++d) {
      const LocalDate date = local_date_of(at(span.from) + std::chrono::days(d));
      for (int hour : {0, 1, 2, 3, 12, 23}) {
        for (int minute : {0, 30, 59}) {
          const auto expected = libc_wall_instant(date, hour, minute);
          EXPECT_EQ(local_wall_time_instant(date, hour, minute, fallback),
                    expected ? from_time_t(*expected) : fallback)
              << span.zone << " " << date.year << "-" << date.month << "-" << date.day << " "
              << hour << ":" << minute;
        }
      }
    }
  }
}

// A few days around each change of the zones above.
const ZoneSpan kChangeDays[] = {
    {"Europe/Berlin", "2025-03-29T00:00:00Z", 3},
    {"Europe/Berlin", "2025-10-25T00:00:00Z", 3},
    {"America/New_York", "2025-03-08T00:00:00Z", 3},
    {"America/New_York", "2025-11-01T00:00:00Z", 3},
    {"Australia/Lord_Howe", "2025-04-05T00:00:00Z", 3},
    {"Australia/Lord_Howe", "2025-10-04T00:00:00Z", 3},
    {"Asia/Kolkata", "2025-01-01T00:00:00Z", 2},
    {"EST5EDT,M3.2.0,M11.1.0", "2025-11-01T00:00:00Z", 3},
    {"Pacific/Apia", "2011-12-28T00:00:00Z", 4},
};

TEST(AutomationSchedule, LocalDatesAndFiresAgreeWithTheCLibraryThroughEveryChange) {
  const AutomationSchedule schedules[] = {DailySchedule{2, 30}, DailySchedule{0, 0},
                                          WeeklySchedule{1, 15, DaySet{1, 4}}};
  for (const auto& span : kChangeDays) {
    LocalZone zone(span.zone);
    // One set of offsets for the whole span, as a due check keeps them.
    ZoneOffsets shared;
    const auto first =
        std::chrono::duration_cast<std::chrono::seconds>(at(span.from).time_since_epoch()).count();
    // Every quarter hour and the second before it: zones change on such a boundary.
    for (auto quarter = first; quarter < first + span.days * 86400; quarter += 900) {
      for (const time_t t : {static_cast<time_t>(quarter - 1), static_cast<time_t>(quarter)}) {
        struct tm expected {};
        localtime_r(&t, &expected);
        const Instant instant = from_time_t(t);
        const LocalDate date = local_date_of(instant);
        EXPECT_EQ(date.year, expected.tm_year + 1900) << span.zone << " " << t;
        EXPECT_EQ(date.month, static_cast<unsigned>(expected.tm_mon + 1)) << span.zone << " " << t;
        EXPECT_EQ(date.day, static_cast<unsigned>(expected.tm_mday)) << span.zone << " " << t;
        EXPECT_EQ(local_day_number(instant), static_cast<std::uint32_t>(expected.tm_wday + 1))
            << span.zone << " " << t;
        char hm[8];
        std::snprintf(hm, sizeof hm, "%02d:%02d", expected.tm_hour, expected.tm_min);
        EXPECT_EQ(local_hour_minute(instant), hm) << span.zone << " " << t;
        for (const auto& schedule : schedules) {
          EXPECT_EQ(next_automation_fire(schedule, instant, instant, shared),
                    next_automation_fire(schedule, instant))
              << span.zone << " " << t;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelk::automations
