#pragma once
// Standard base64 (RFC 4648 alphabet, with padding).
#include <optional>
#include <string>
#include <string_view>

namespace zelk::text {

std::string base64_encode(std::string_view bytes);

// Decodes canonical base64 only: correct padding, no white space, and unused
// trailing bits zero. Anything else answers nullopt.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zelk::text
