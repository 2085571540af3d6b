#pragma once
// RFC 3339 times in UTC.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::text {

// Nanoseconds in 128 bits: 64 bits reach only about 292 years either side of 1970, and
// RFC 3339 allows the years 0000 to 9999.
__extension__ using TimeRep = __int128;
using Nanoseconds = std::chrono::duration<TimeRep, std::nano>;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Nanoseconds>;

enum class FractionDigits {
  None,    // 2024-01-02T03:04:05Z
  Millis,  // .123
  Micros,  // .123456
  Nanos,   // .123456789
  Auto,    // none when zero, else 3, 6 or 9 digits: the fewest that keep the value
};

enum class UtcSuffix { Z, PlusZero };  // "Z" or "+00:00"

// Fractions are truncated, never rounded, to the digits asked for.
std::string format_rfc3339(TimePoint t, FractionDigits digits = FractionDigits::Auto,
                           UtcSuffix suffix = UtcSuffix::PlusZero);
// The same text appended to `out`: a listing formats a time for each of its entries.
void append_rfc3339(std::string& out, TimePoint t, FractionDigits digits, UtcSuffix suffix);

// Accepts any RFC 3339 date-time (any offset, "t"/"z" in either case, any number
// of fraction digits) and answers the instant.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// As parse_rfc3339, with the reason for a refusal: "premature end of input",
// "input contains invalid characters", "trailing input" or "input is out of range"
// (also for instants a TimePoint cannot hold, about years 1678 to 2261).
std::expected<TimePoint, std::string> parse_rfc3339_detailed(std::string_view text);

TimePoint now_utc();

}  // namespace zelk::text
