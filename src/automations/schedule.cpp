/*
 * Reads schedule texts into interval, daily or weekly schedules, writes them back as short phrases
 * and computes the next fire. parse_automation_schedule picks between the "FREQ=" rule form and
 * the phrase form, and both end in the same three types. next_automation_fire counts intervals in
 * plain seconds from an anchor, while daily and weekly times go through the local calendar:
 * instant to local day, then day and wall time back to an instant by wall_time_instant. A
 * ZoneOffsets object is passed along that path so that one calculation uses a single zone object.
 */
#include "automations/schedule.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

#include "text/ascii.h"
#include "text/join.h"
#include "text/utf8.h"

namespace zelk::automations {
namespace {

using std::chrono::seconds;

// The shortest interval both forms accept: "every 299s" and an INTERVAL of 4 with FREQ=MINUTELY
// (240 seconds) are refused, 5 minutes passes. The hourly rule needs no check, as its smallest
// value is 3600.
constexpr std::int64_t kMinEverySeconds = 300;
constexpr std::int64_t kDaySeconds = 86400;
// 9999-12-31T23:59:59Z: the last instant the files can hold.
constexpr text::TimeRep kLastSecond = 253402300799;

// Entry i belongs to day number i + 1, so Sunday is 1 and Saturday 7. parse_weekday_list,
// day_number_of and format_automation_schedule depend on this order.
constexpr std::string_view kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Rounds down instead of towards zero, so half a second before 1970 is second -1 and stays on the
// previous day.
text::TimeRep whole_seconds(Instant t) {
  return std::chrono::floor<std::chrono::duration<text::TimeRep>>(t.time_since_epoch()).count();
}

Instant from_seconds(text::TimeRep s) {
  return Instant(
      std::chrono::duration_cast<text::Nanoseconds>(std::chrono::duration<text::TimeRep>(s)));
}

Instant plus_seconds(Instant t, text::TimeRep s) {
  return t + std::chrono::duration_cast<text::Nanoseconds>(std::chrono::duration<text::TimeRep>(s));
}

bool representable(Instant t) {
  return whole_seconds(t) <= kLastSecond;
}

// An optional "+" (or "-" when allowed) and decimal digits only, in the range of T.
template <typename T>
std::optional<T> read_integer(std::string_view text, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a "-" but no "+", so the sign is removed above and only a minus is put back.
  // The digits are already checked, which leaves overflow as the reason to fail: 4294967296 gives
  // none for a 32-bit value.
  const std::string signed_text = text::concat({negative ? "-" : "", text});
  T value{};
  auto [end, ec] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> read_u32(std::string_view text) {
  return read_integer<std::uint32_t>(text, false);
}

// "FREQ=WEEKLY;BYDAY=MO,WE;BYHOUR=9" becomes hour 9, minute 0 and days {2, 4}. Keys may be in any
// case, a repeated key keeps its last value and unknown keys are ignored. A piece without "="
// refuses the whole text, and so does a trailing ";", which leaves an empty piece.
std::optional<AutomationSchedule> parse_rule_form(std::string_view text) {
  std::map<std::string, std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(';', start);
    const auto piece = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    parts[text::ascii_lower(text::trim_whitespace(piece.substr(0, eq)))] =
        std::string(text::trim_whitespace(piece.substr(eq + 1)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Keys are lower-cased above, so compare lower-case names.
  auto value_of = [&](std::string_view key,
                      std::string_view fallback) -> std::optional<std::string> {
    auto it = parts.find(std::string(key));
    if (it == parts.end()) return std::string(fallback);
    // A key that is present but empty is an error; the fallback is only for an absent key.
    // "BYHOUR=" is therefore refused, not read as midnight.
    if (it->second.empty()) return std::nullopt;
    return it->second;
  };
  const auto interval_text = value_of("interval", "1");
  const auto hour_text = value_of("byhour", "0");
  const auto minute_text = value_of("byminute", "0");
  if (!interval_text || !hour_text || !minute_text) return std::nullopt;
  const auto interval = read_integer<std::int64_t>(*interval_text, true);
  const auto hour = read_u32(*hour_text);
  const auto minute = read_u32(*minute_text);
  if (!interval || *interval < 1 || !hour || *hour >= 24 || !minute || *minute >= 60) {
    return std::nullopt;
  }
  const auto freq_it = parts.find("freq");
  if (freq_it == parts.end()) return std::nullopt;
  const auto freq = text::ascii_lower(freq_it->second);
  std::int64_t seconds = 0;
  if (freq == "minutely") {
    // An interval too large to count in seconds is refused here rather than never firing.
    if (__builtin_mul_overflow(*interval, std::int64_t{60}, &seconds)) return std::nullopt;
    if (seconds < kMinEverySeconds) return std::nullopt;
    return EverySchedule{seconds};
  }
  if (freq == "hourly") {
    if (__builtin_mul_overflow(*interval, std::int64_t{3600}, &seconds)) return std::nullopt;
    return EverySchedule{seconds};
  }
  if (freq == "daily") return DailySchedule{*hour, *minute};
  if (freq == "weekly") {
    auto byday = parts.find("byday");
    // Weekly has no default day, so BYDAY is required.
    if (byday == parts.end()) return std::nullopt;
    auto days = parse_weekday_list(byday->second);
    if (!days) return std::nullopt;
    return WeeklySchedule{*hour, *minute, std::move(*days)};
  }
  return std::nullopt;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (char32_t c : text::to_code_points(text)) {
    if (text::is_white_space(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has an unspecified content, so it is cleared before the next word is
      // collected.
      current.clear();
    } else {
      text::append_utf8(current, c);
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// The word counts must match exactly. "weekdays at 9:30" gives days {2, 3, 4, 5, 6} at 9:30, but
// "weekly on mon, wed at 09:00" has six words and is refused: a day list in a phrase must be
// written without blanks.
std::optional<AutomationSchedule> parse_phrase_form(std::string_view text) {
  const auto words = split_words(text::ascii_lower(text));
  if (words.empty()) return std::nullopt;
  const auto& first = words[0];
  if (first == "every" && words.size() == 2) {
    auto seconds = parse_every_interval(words[1]);
    if (!seconds || *seconds < kMinEverySeconds) return std::nullopt;
    return EverySchedule{*seconds};
  }
  if ((first == "daily" || first == "weekdays") && words.size() == 3 && words[1] == "at") {
    auto time = parse_time_of_day(words[2]);
    if (!time) return std::nullopt;
    if (first == "daily") return DailySchedule{time->first, time->second};
    return WeeklySchedule{time->first, time->second, DaySet{2, 3, 4, 5, 6}};
  }
  if (first == "weekly" && words.size() == 5 && words[1] == "on" && words[3] == "at") {
    auto days = parse_weekday_list(words[2]);
    auto time = parse_time_of_day(words[4]);
    if (!days || !time) return std::nullopt;
    return WeeklySchedule{time->first, time->second, std::move(*days)};
  }
  return std::nullopt;
}

// The number part of an interval word: what a strict float reader takes (sign, digits,
// fraction, exponent, "inf", "infinity", "nan"), never hex or leading blanks as strtod would.
std::optional<double> read_interval_number(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  const bool named = body == "inf" || body == "infinity" || body == "nan";
  if (!named) {
    if (body.empty()) return std::nullopt;
    for (char c : body) {
      const bool ok =
          (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
      if (!ok) return std::nullopt;
    }
  }
  // strtod needs a terminated string, which a view does not promise. It stops at the first
  // character it cannot use, so the end check is what refuses "1.5.2".
  const std::string owned(text);
  char* end = nullptr;
  const double value = std::strtod(owned.c_str(), &end);
  if (end != owned.c_str() + owned.size()) return std::nullopt;
  return value;
}

std::string two_digits(std::uint32_t n) {
  std::string out = std::to_string(n);
  return n < 10 ? "0" + out : out;
}

std::string time_text(std::uint32_t hour, std::uint32_t minute) {
  return two_digits(hour) + ":" + two_digits(minute);
}

ZoneOffsets::Clock local_clock(ZoneOffsets& zone, Instant t) {
  return zone.local_clock(static_cast<std::int64_t>(whole_seconds(t)));
}

// The result is the local calendar day held in a sys_days; it is not the UTC instant at which that
// day begins.
std::chrono::sys_days local_day(ZoneOffsets& zone, Instant t) {
  return std::chrono::sys_days(std::chrono::days(local_clock(zone, t).day));
}

LocalDate date_of(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd(day);
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day())};
}

// c_encoding counts Sunday as 0, so 1 is added to match kDayNames. 1 January 1970, a Thursday, has
// encoding 4 and becomes 5.
std::uint32_t day_number_of(std::chrono::sys_days day) {
  return std::chrono::weekday(day).c_encoding() + 1;
}

Instant wall_time_instant(ZoneOffsets& zone, LocalDate date, std::uint32_t hour,
                          std::uint32_t minute, Instant fallback) {
  // A date or time that does not exist as written (30 February, 24:00) is no wall time.
  const std::chrono::year_month_day ymd{std::chrono::year(date.year),
                                        std::chrono::month(date.month), std::chrono::day(date.day)};
  if (!ymd.ok() || hour >= 24 || minute >= 60) return fallback;
  // Counts the wall time as if it were UTC, and the zone then turns it into a real instant. 2
  // January 1970 at 01:30 is 86400 + 3600 + 1800 = 91800.
  const std::int64_t wall =
      std::int64_t{std::chrono::sys_days(ymd).time_since_epoch().count()} * kDaySeconds +
      std::int64_t{hour} * 3600 + std::int64_t{minute} * 60;
  // When the zone has no single instant for this wall time, the caller's fallback stands in, so
  // callers choose one that suits their comparison.
  const auto utc = zone.unique_instant_of(wall);
  return utc ? from_seconds(*utc) : fallback;
}

}  // namespace

std::optional<AutomationSchedule> parse_automation_schedule(std::string_view text) {
  const auto trimmed = text::trim_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  // The rule form is recognised only when FREQ comes first, in any letter case.
  // "INTERVAL=2;FREQ=HOURLY" goes to the phrase parser and is refused there.
  if (text::ascii_lower(trimmed.substr(0, 5)) == "freq=") return parse_rule_form(trimmed);
  return parse_phrase_form(trimmed);
}

// "1.5h" is 1.5 * 3600 = 5400 seconds, and a fraction of a second is dropped. The unit must be
// lower case, and the 300-second minimum is left to parse_phrase_form.
std::optional<std::int64_t> parse_every_interval(std::string_view word) {
  if (word.empty()) return std::nullopt;
  const char unit = word.back();
  double factor = 0;
  switch (unit) {
    case 'd':
      factor = 86400;
      break;
    case 'h':
      factor = 3600;
      break;
    case 'm':
      factor = 60;
      break;
    case 's':
      factor = 1;
      break;
    default:
      return std::nullopt;
  }
  const auto number = read_interval_number(word.substr(0, word.size() - 1));
  // Written as a negated comparison so that "nan", which compares false with everything, is
  // refused along with zero and negatives.
  if (!number || !(*number > 0)) return std::nullopt;
  const double product = *number * factor;
  if (std::isnan(product)) return 0;
  // Converting a double beyond the 64-bit range is undefined, so it is capped first. The constant
  // rounds to 2^63 as a double, so every product that does not fit is caught; "infd" ends here
  // too.
  if (product >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(product);
}

// Leading zeros are optional, so "9:5" is 09:05. "24:00" is out of range, and "9:05:00" fails
// because the minute part still holds a colon.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_time_of_day(std::string_view word) {
  const auto colon = word.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = read_u32(word.substr(0, colon));
  const auto minute = read_u32(word.substr(colon + 1));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return std::pair{*hour, *minute};
}

// Takes three-letter names or their first two letters, in any case and with blanks around commas:
// "MO, wed" gives {2, 4}. One unknown or empty item refuses the whole list instead of leaving a
// shorter one.
std::optional<DaySet> parse_weekday_list(std::string_view text) {
  DaySet days;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(',', start);
    const auto item = text::ascii_lower(text::trim_whitespace(
        text.substr(start, end == std::string_view::npos ? text.npos : end - start)));
    std::optional<std::uint32_t> found;
    for (std::uint32_t i = 0; i < 7; ++i) {
      if (item == kDayNames[i] || item == kDayNames[i].substr(0, 2)) found = i + 1;
    }
    if (!found) return std::nullopt;
    days.insert(*found);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return days;
}

// Picks the largest unit that divides evenly: 86400 is "1d", 7200 is "2h" and 5400 is "90m".
// Leftover seconds are not shown, so 330 reads "every 5m" and the text cannot stand in for the
// stored schedule.
std::string format_automation_schedule(const AutomationSchedule& schedule) {
  if (const auto* every = std::get_if<EverySchedule>(&schedule)) {
    const auto s = every->seconds;
    if (s > 0 && s % 86400 == 0) return "every " + std::to_string(s / 86400) + "d";
    if (s < 3600 || s % 3600 != 0) return "every " + std::to_string(s / 60) + "m";
    return "every " + std::to_string(s / 3600) + "h";
  }
  if (const auto* daily = std::get_if<DailySchedule>(&schedule)) {
    return "daily at " + time_text(daily->hour, daily->minute);
  }
  const auto& weekly = std::get<WeeklySchedule>(schedule);
  if (weekly.days == DaySet{2, 3, 4, 5, 6}) {
    return "weekdays at " + time_text(weekly.hour, weekly.minute);
  }
  std::string names;
  for (auto day : weekly.days) {
    if (!names.empty()) names += ",";
    names += kDayNames[day - 1];
  }
  return "weekly on " + names + " at " + time_text(weekly.hour, weekly.minute);
}

LocalDate local_date_of(Instant t) {
  ZoneOffsets zone;
  return date_of(local_day(zone, t));
}

std::uint32_t local_day_number(Instant t) {
  ZoneOffsets zone;
  return day_number_of(local_day(zone, t));
}

std::string local_hour_minute(Instant t) {
  ZoneOffsets zone;
  const std::int64_t second = local_clock(zone, t).second;
  return time_text(static_cast<std::uint32_t>(second / 3600),
                   static_cast<std::uint32_t>(second % 3600 / 60));
}

Instant local_wall_time_instant(LocalDate date, std::uint32_t hour, std::uint32_t minute,
                                Instant fallback) {
  ZoneOffsets zone;
  return wall_time_instant(zone, date, hour, minute, fallback);
}

std::optional<Instant> next_automation_fire(const AutomationSchedule& schedule, Instant after,
                                            std::optional<Instant> anchor) {
  ZoneOffsets zone;
  return next_automation_fire(schedule, after, anchor, zone);
}

// The anchor matters only for intervals; daily and weekly schedules look at `after` alone. The
// result lies strictly later than `after`, so a fire time passed back in does not return itself.
std::optional<Instant> next_automation_fire(const AutomationSchedule& schedule, Instant after,
                                            std::optional<Instant> anchor, ZoneOffsets& zone) {
  std::optional<Instant> result;
  if (const auto* every = std::get_if<EverySchedule>(&schedule)) {
    const Instant k = anchor.value_or(after);
    if (k > after) {
      result = k;
    } else {
      const text::TimeRep elapsed =
          std::chrono::duration_cast<std::chrono::duration<text::TimeRep>>(after - k).count();
      const text::TimeRep step = every->seconds;
      // Guards the division below, since a schedule can also be built without the parser and its
      // minimum.
      if (step <= 0) return std::nullopt;
      // With the anchor at 0, a step of 300 and `after` at 1000, this is (3 + 1) * 300 = 1200. At
      // exactly 900 it is 1200 as well, because the extra step is always added.
      result = plus_seconds(k, (elapsed / step + 1) * step);
    }
  } else if (const auto* daily = std::get_if<DailySchedule>(&schedule)) {
    const Instant candidate =
        wall_time_instant(zone, date_of(local_day(zone, after)), daily->hour, daily->minute, after);
    // Asked at 10:00 for "daily at 09:00", today's candidate has passed and the next day is used.
    // The fallback `after` fails this test too, so a day without a usable wall time is skipped.
    if (candidate > after) {
      result = candidate;
    } else {
      const Instant b = plus_seconds(after, kDaySeconds);
      result = wall_time_instant(zone, date_of(local_day(zone, b)), daily->hour, daily->minute, b);
    }
  } else {
    const auto& weekly = std::get<WeeklySchedule>(schedule);
    // Covers eight days, because the same weekday may be needed again. On Monday at 10:00, a
    // Monday 09:00 schedule fails at i = 0 and matches at i = 7.
    for (int i = 0; i <= 7 && !result; ++i) {
      const Instant t = plus_seconds(after, text::TimeRep{i} * kDaySeconds);
      const auto day = local_day(zone, t);
      if (!weekly.days.contains(day_number_of(day))) continue;
      const Instant candidate =
          wall_time_instant(zone, date_of(day), weekly.hour, weekly.minute, t);
      if (candidate > after) result = candidate;
    }
    // Reached when no day matched, as with an empty day set.
    if (!result) result = plus_seconds(after, 7 * kDaySeconds);
  }
  // A fire past the last writable second counts as none, and find_due_automations then treats the
  // automation as not due.
  if (!result || !representable(*result)) return std::nullopt;
  return result;
}

}  // namespace zelk::automations

namespace zelk::automations {
// Gives other files access to the file-local reader; parse_automation_file uses it for the budget.
// "+30" is 30 and "-5" is accepted, while "1.5" and "30 min" give none.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  return read_integer<std::int64_t>(text, true);
}
}  // namespace zelk::automations
