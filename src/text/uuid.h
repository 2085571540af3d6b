#pragma once
// UUIDs: hyphenated lowercase text, version 4 from the operating system's random source.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zelk::text {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static Uuid new_v4();
  static Uuid nil() { return Uuid{}; }

  // Accepts the hyphenated form (case-insensitive), the simple 32-digit form, the
  // braced form and the "urn:uuid:" form. The error text describes the first fault:
  // "invalid character: found `x` at N" (N counts bytes from 1), "invalid group count:
  // expected 5, found N", "invalid group length in group G: expected E, found F" (G counts
  // from 0) or "invalid length: found N".
  static std::expected<Uuid, std::string> parse(std::string_view text);

  std::string to_string() const;  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
  bool is_nil() const;

  auto operator<=>(const Uuid&) const = default;
};

}  // namespace zelk::text

template <>
struct std::hash<zelk::text::Uuid> {
  std::size_t operator()(const zelk::text::Uuid& u) const noexcept;
};
