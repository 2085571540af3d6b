#pragma once
// RFC 3339 times in UTC.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::text {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

enum class FractionDigits {
  None,    // 2024-01-02T03:04:05Z
  Millis,  // .123
  Micros,  // .123456
  Nanos,   // .123456789
  Auto,    // none when zero, else 3, 6 or 9 digits: the fewest that keep the value
};

enum class UtcSuffix { Z, PlusZero };  // "Z" or "+00:00"

std::string format_rfc3339(TimePoint t, FractionDigits digits = FractionDigits::Auto,
                           UtcSuffix suffix = UtcSuffix::PlusZero);

// Accepts any RFC 3339 date-time (any offset, "t"/"z" in either case, any number
// of fraction digits) and answers the instant.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

TimePoint now_utc();

}  // namespace zelk::text
