/*
 * Turns text into an instant and an instant back into UTC text. Parsing reads the fields in
 * written order without checking after each one, because the Scanner's first fault silences later
 * reads; the calendar check and the single look at the error come at the end. Formatting splits
 * the instant into a day and a time of day and writes the digits into a small stack buffer. Both
 * public parsers share one routine and differ in whether the reason for a refusal survives.
 */
#include "text/rfc3339.h"

#include <cstdint>
#include <cstdio>

namespace zelk::text {
namespace {

using namespace std::chrono;

constexpr const char* kTooShort = "premature end of input";
constexpr const char* kInvalidCharacters = "input contains invalid characters";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";

// Reads the fields left to right. The first fault sticks: later reads do nothing, so the
// reason reported is the one at the leftmost faulty field.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // After a fault this answers the digits read so far, so its result means nothing until error()
  // is known to be null.
  int digits(int n) {
    int v = 0;
    for (int k = 0; k < n && !error_; ++k) {
      if (pos_ >= s_.size()) {
        error_ = kTooShort;
      } else if (s_[pos_] < '0' || s_[pos_] > '9') {
        error_ = kInvalidCharacters;
      } else {
        v = v * 10 + (s_[pos_++] - '0');
      }
    }
    return v;
  }

  // Reads a number of `n` digits that must lie in [lo, hi].
  int field(int n, int lo, int hi) {
    const int v = digits(n);
    if (!error_ && (v < lo || v > hi)) error_ = kOutOfRange;
    return v;
  }

  // Reads one character that must be one of `allowed`; answers it (0 after a fault).
  char one_of(std::string_view allowed) {
    if (error_) return 0;
    if (pos_ >= s_.size()) {
      error_ = kTooShort;
      return 0;
    }
    if (allowed.find(s_[pos_]) == std::string_view::npos) {
      error_ = kInvalidCharacters;
      return 0;
    }
    return s_[pos_++];
  }

  // Reads an optional "." and one or more digits; answers nanoseconds (digits past the
  // ninth are dropped).
  std::int64_t fraction() {
    if (error_ || pos_ >= s_.size() || s_[pos_] != '.') return 0;
    ++pos_;
    std::int64_t nanos = 0;
    int n = 0;
    for (; pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; ++pos_, ++n) {
      // Digits past the ninth are still stepped over, so that the zone is read from the right
      // place.
      if (n < 9) nanos = nanos * 10 + (s_[pos_] - '0');
    }
    // A "." needs a digit after it: "05." ends too early, while "05.Z" holds an invalid character.
    if (n == 0) error_ = pos_ >= s_.size() ? kTooShort : kInvalidCharacters;
    // Scales a short fraction to nanoseconds: ".25" gives 25 with n = 2, and seven more tenfold
    // steps make 250000000.
    for (; n < 9; ++n) nanos *= 10;
    return nanos;
  }

  void finish() {
    if (!error_ && pos_ < s_.size()) error_ = kTooLong;
  }
  void fail(const char* why) {
    if (!error_) error_ = why;
  }
  const char* error() const { return error_; }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  const char* error_ = nullptr;
};

std::expected<TimePoint, const char*> parse(std::string_view text) {
  Scanner sc(text);
  const int year = sc.digits(4);
  sc.one_of("-");
  const int month = sc.field(2, 1, 12);
  sc.one_of("-");
  const int day = sc.field(2, 1, 31);
  sc.one_of("Tt");
  const int hour = sc.field(2, 0, 23);
  sc.one_of(":");
  const int minute = sc.field(2, 0, 59);
  sc.one_of(":");
  // 60 is a leap second; it counts as the first second of the next minute.
  const int second = sc.field(2, 0, 60);
  const std::int64_t nanos = sc.fraction();
  int offset_minutes = 0;
  // After an earlier fault one_of answers 0, so no offset is read.
  if (const char zone = sc.one_of("Zz+-"); zone == '+' || zone == '-') {
    const int oh = sc.field(2, 0, 23);
    sc.one_of(":");
    const int om = sc.field(2, 0, 59);
    offset_minutes = (oh * 60 + om) * (zone == '-' ? -1 : 1);
  }
  sc.finish();
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                           std::chrono::day(day)};
  // field() allows any day up to 31, so "2023-02-30" is refused only here. An earlier fault keeps
  // its own reason.
  if (!ymd.ok()) sc.fail(kOutOfRange);
  if (sc.error()) return std::unexpected(sc.error());

  // Subtracting the offset leads to UTC: 01:00 at +02:00 is 23:00 on the day before.
  const std::int64_t secs = std::int64_t{sys_days(ymd).time_since_epoch().count()} * 86400 +
                            hour * 3600 + minute * 60 + second - std::int64_t{offset_minutes} * 60;
  // Widened before multiplying: the year 9999 is about 2.5e11 seconds, whose nanoseconds overflow
  // 64 bits.
  return TimePoint(Nanoseconds(TimeRep{secs} * 1'000'000'000 + nanos));
}

}  // namespace

std::string format_rfc3339(TimePoint t, FractionDigits digits, UtcSuffix suffix) {
  std::string out;
  append_rfc3339(out, t, digits, suffix);
  return out;
}

void append_rfc3339(std::string& out, TimePoint t, FractionDigits digits, UtcSuffix suffix) {
  // floor, not a truncating cast, keeps the time of day from going negative before 1970: one
  // nanosecond earlier is 23:59:59.999999999 on the previous day.
  const auto day_start = floor<days>(t);
  const year_month_day ymd{day_start};
  const hh_mm_ss<Nanoseconds> tod{t - day_start};
  const auto frac = static_cast<long long>(tod.subseconds().count());

  // Tests the coarsest unit first: 120000000 divides by a million and prints as .120, while
  // 120500000 needs .120500.
  if (digits == FractionDigits::Auto) {
    if (frac == 0) {
      digits = FractionDigits::None;
    } else if (frac % 1'000'000 == 0) {
      digits = FractionDigits::Millis;
    } else if (frac % 1'000 == 0) {
      digits = FractionDigits::Micros;
    } else {
      digits = FractionDigits::Nanos;
    }
  }
  // Digits written by hand: listings format a time for every file they show.
  char buf[64];
  char* p = buf;
  // Fills the field from its right end, which pads with zeros: 7 in width 2 gives "07". The value
  // must not be negative, and digits beyond the width are lost.
  const auto put = [&p](long long value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
    p += width;
  };
  const int year = int(ymd.year());
  if (year >= 0 && year <= 9999) {
    put(year, 4);
  } else {
    // put() handles neither a sign nor a fifth digit. Nothing is written yet, so p still equals
    // buf.
    p += std::snprintf(buf, sizeof buf, "%04d", year);
  }
  *p++ = '-';
  put(unsigned(ymd.month()), 2);
  *p++ = '-';
  put(unsigned(ymd.day()), 2);
  *p++ = 'T';
  put(tod.hours().count(), 2);
  *p++ = ':';
  put(tod.minutes().count(), 2);
  *p++ = ':';
  put(tod.seconds().count(), 2);
  switch (digits) {
    case FractionDigits::Millis:
      *p++ = '.';
      put(frac / 1'000'000, 3);
      break;
    case FractionDigits::Micros:
      *p++ = '.';
      put(frac / 1'000, 6);
      break;
    case FractionDigits::Nanos:
      *p++ = '.';
      put(frac, 9);
      break;
    default:
      break;
  }
  out.append(buf, p);
  out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
}

std::expected<TimePoint, std::string> parse_rfc3339_detailed(std::string_view text) {
  auto t = parse(text);
  if (!t) return std::unexpected(std::string(t.error()));
  return *t;
}

std::optional<TimePoint> parse_rfc3339(std::string_view text) {
  auto t = parse(text);
  if (!t) return std::nullopt;
  return *t;
}

TimePoint now_utc() {
  // The clock may tick in a coarser unit; the cast gives the nanoseconds TimePoint counts in.
  return time_point_cast<Nanoseconds>(system_clock::now());
}

}  // namespace zelk::text
