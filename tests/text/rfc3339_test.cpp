/*
 * Checks writing and reading of RFC 3339 times with nanosecond precision. Expected times are built
 * from calendar dates through at(), so the parser is measured against the standard calendar and
 * not only against the formatter. Round trips then tie the two directions together, and refused
 * texts must give a fixed reason from parse_rfc3339_detailed and no value from parse_rfc3339.
 */
#include "text/rfc3339.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::text {
namespace {

using namespace std::chrono;

// The day becomes a TimePoint before the addition. Adding nanoseconds straight to sys_days would
// count in the standard library's own nanoseconds, usually 64 bits wide, which overflow for years
// such as 0 or 9999.
TimePoint at(sys_days day, nanoseconds since_midnight = {}) {
  return TimePoint(day) + since_midnight;
}

TEST(Rfc3339Format, WritesDigitsAndSuffixAsAsked) {
  const TimePoint t = at(2026y / 3 / 1, 8h + 15min + 250ms);
  EXPECT_EQ(format_rfc3339(t), "2026-03-01T08:15:00.250+00:00");
  EXPECT_EQ(format_rfc3339(t, FractionDigits::Auto, UtcSuffix::Z), "2026-03-01T08:15:00.250Z");
  EXPECT_EQ(format_rfc3339(t, FractionDigits::None, UtcSuffix::Z), "2026-03-01T08:15:00Z");
  EXPECT_EQ(format_rfc3339(t, FractionDigits::Micros, UtcSuffix::Z), "2026-03-01T08:15:00.250000Z");
  EXPECT_EQ(format_rfc3339(t, FractionDigits::Nanos, UtcSuffix::Z),
            "2026-03-01T08:15:00.250000000Z");

  // Auto takes the shortest of no, three, six or nine digits that loses nothing: 1500us needs six,
  // since three would drop the last 500us, and 1ns needs all nine.
  const struct {
    nanoseconds sub;
    const char* expected;
  } autos[] = {
      {0ns, "2026-03-01T00:00:00Z"},
      {1500us, "2026-03-01T00:00:00.001500Z"},
      {123456789ns, "2026-03-01T00:00:00.123456789Z"},
      {1ns, "2026-03-01T00:00:00.000000001Z"},
  };
  for (const auto& a : autos) {
    EXPECT_EQ(format_rfc3339(at(2026y / 3 / 1, a.sub), FractionDigits::Auto, UtcSuffix::Z),
              a.expected);
  }
  // Fewer digits truncate: the written time never lies in the future of the real one.
  EXPECT_EQ(format_rfc3339(at(2026y / 3 / 1, 999999999ns), FractionDigits::Millis, UtcSuffix::Z),
            "2026-03-01T00:00:00.999Z");
}

TEST(Rfc3339Format, HandlesTimesBeforeTheEpoch) {
  // One nanosecond before the epoch belongs to the second before it, with a fraction of 999999999.
  // Division that rounds toward zero would give second 0 and a negative fraction.
  EXPECT_EQ(format_rfc3339(TimePoint(-1ns), FractionDigits::Auto, UtcSuffix::Z),
            "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(format_rfc3339(at(1900y / 2 / 28, 23h)), "1900-02-28T23:00:00+00:00");
}

TEST(Rfc3339Parse, ConvertsOffsetsToUtc) {
  // Offsets are subtracted to reach UTC: 01:30 at +02:00 on 1 March is 23:30 on 29 February, and
  // 18:00 at -05:30 is the same moment. Second 60 is accepted and becomes the next midnight, and
  // fraction digits after the ninth are dropped.
  const struct {
    const char* text;
    TimePoint expected;
  } cases[] = {
      {"2024-02-29T23:30:00Z", at(2024y / 2 / 29, 23h + 30min)},
      {"2024-03-01T01:30:00+02:00", at(2024y / 2 / 29, 23h + 30min)},
      {"2024-02-29T18:00:00-05:30", at(2024y / 2 / 29, 23h + 30min)},
      {"2024-02-29t23:30:00z", at(2024y / 2 / 29, 23h + 30min)},
      {"2024-02-29T23:30:00-00:00", at(2024y / 2 / 29, 23h + 30min)},
      {"2024-01-02T03:04:05.5Z", at(2024y / 1 / 2, 3h + 4min + 5s + 500ms)},
      {"2024-01-02T03:04:05.123456789123Z", at(2024y / 1 / 2, 3h + 4min + 5s + 123456789ns)},
      {"2016-12-31T23:59:60Z", at(2017y / 1 / 1)},
      {"1969-12-31T23:59:59.999999999+00:00", TimePoint(-1ns)},
  };
  for (const auto& c : cases) {
    const auto t = parse_rfc3339_detailed(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error();
    EXPECT_EQ(*t, c.expected) << c.text;
    EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
  }
}

TEST(Rfc3339Parse, RoundTripsWhatItWrites) {
  // The current time may carry any fraction, so only Auto and Nanos are sure to bring it back
  // unchanged.
  const TimePoint now = now_utc();
  for (auto digits : {FractionDigits::Auto, FractionDigits::Nanos}) {
    for (auto suffix : {UtcSuffix::Z, UtcSuffix::PlusZero}) {
      EXPECT_EQ(parse_rfc3339(format_rfc3339(now, digits, suffix)), now);
    }
  }
  // Without a fraction the text holds whole seconds, so the comparison needs the time rounded down
  // as well.
  EXPECT_EQ(parse_rfc3339(format_rfc3339(now, FractionDigits::None)), floor<seconds>(now));
}

// Every year RFC 3339 can write, far outside what 64-bit nanoseconds hold, is read and
// written back unchanged, to the nanosecond.
TEST(Rfc3339Parse, TheWholeYearRangeRoundTrips) {
  // The 1677 and 2262 entries lie one nanosecond beyond each end of a signed 64-bit nanosecond
  // count from 1970. Year 0 is a leap year in this calendar, so its 29 February must be accepted.
  const struct {
    const char* text;
    TimePoint expected;
  } cases[] = {
      {"0000-01-01T00:00:00Z", at(year(0) / 1 / 1)},
      {"0000-02-29T12:00:00Z", at(year(0) / 2 / 29, 12h)},
      {"0001-01-01T00:00:00Z", at(1y / 1 / 1)},
      {"1677-09-21T00:12:43.145224191Z", at(1677y / 9 / 21, 12min + 43s + 145224191ns)},
      {"2262-04-11T23:47:16.854775808Z", at(2262y / 4 / 11, 23h + 47min + 16s + 854775808ns)},
      {"9999-12-31T23:59:59.999999999Z", at(9999y / 12 / 31, 23h + 59min + 59s + 999999999ns)},
  };
  for (const auto& c : cases) {
    const auto t = parse_rfc3339_detailed(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error();
    EXPECT_TRUE(*t == c.expected) << c.text;
    EXPECT_EQ(format_rfc3339(*t, FractionDigits::Auto, UtcSuffix::Z), c.text);
  }
  // An offset is applied across the ends of the range as anywhere else.
  EXPECT_EQ(format_rfc3339(*parse_rfc3339("0001-01-01T00:30:00+01:00"), FractionDigits::None,
                           UtcSuffix::Z),
            "0000-12-31T23:30:00Z");
}

TEST(Rfc3339Parse, RefusesWithTheReason) {
  // The reason depends on how the text fails: it ends while more is needed, has a wrong character
  // in some position, goes on after a complete time, or is well formed with an impossible value.
  // Thus "24-01-02" fails on the hyphen where a third year digit belongs, while 29 February 2023
  // is out of range.
  const std::pair<const char*, const char*> cases[] = {
      {"", "premature end of input"},
      {"2024-01-02T03:04:05", "premature end of input"},
      {"2024-01-02T03:04", "premature end of input"},
      {"2024-01-02T03:04:05.", "premature end of input"},
      {"2024-01-02T03:04:05+02:0", "premature end of input"},
      {"2024-01-02 03:04:05Z", "input contains invalid characters"},
      {"24-01-02T03:04:05Z", "input contains invalid characters"},
      {"2024-1-02T03:04:05Z", "input contains invalid characters"},
      {"2024-01-02T03:04:05.Z", "input contains invalid characters"},
      {"2024-01-02T03:04:05+0200", "input contains invalid characters"},
      {"2024-01-02T03:04:05UTC", "input contains invalid characters"},
      {" 2024-01-02T03:04:05Z", "input contains invalid characters"},
      {"2024-01-02T03:04:05Zx", "trailing input"},
      {"2024-01-02T03:04:05Z ", "trailing input"},
      {"2024-13-02T03:04:05Z", "input is out of range"},
      {"2024-00-02T03:04:05Z", "input is out of range"},
      {"2023-02-29T00:00:00Z", "input is out of range"},
      {"2024-04-31T00:00:00Z", "input is out of range"},
      {"2024-01-02T24:00:00Z", "input is out of range"},
      {"2024-01-02T03:60:00Z", "input is out of range"},
      {"2024-01-02T03:04:61Z", "input is out of range"},
      {"2024-01-02T03:04:05+24:00", "input is out of range"},
  };
  for (const auto& [text, reason] : cases) {
    const auto t = parse_rfc3339_detailed(text);
    ASSERT_FALSE(t.has_value()) << text;
    EXPECT_EQ(t.error(), reason) << text;
    EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace zelk::text
