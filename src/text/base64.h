#pragma once
// Standard base64 (RFC 4648 alphabet, with padding).
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelk::text {

std::string base64_encode(std::string_view bytes);
// The same text, appended to `out` (whose storage may be reused across calls).
void base64_encode_append(std::string_view bytes, std::string& out);
// The text of `parts` taken as one run of bytes, appended to `out`.
void base64_encode_append(std::span<const std::string_view> parts, std::string& out);

// Decodes canonical base64 only: correct padding, no white space, and unused
// trailing bits zero. Anything else answers nullopt.
std::optional<std::string> base64_decode(std::string_view text);

// As base64_decode, with a text naming the fault: "Invalid symbol <byte>, offset <n>.",
// "Invalid input length: <n>", "Invalid last symbol <byte>, offset <n>." or
// "Invalid padding" (<byte> is the byte's decimal value, offsets count from 0).
std::expected<std::string, std::string> base64_decode_detailed(std::string_view text);

}  // namespace zelk::text
