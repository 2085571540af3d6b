#include "text/base64.h"

#include <array>
#include <cstdint>

namespace zelk::text {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(const char* what, std::size_t offset, char c) {
  return std::string(what) + " " +
         std::to_string(static_cast<unsigned>(static_cast<std::uint8_t>(c))) + ", offset " +
         std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_encode_append(bytes, out);
  return out;
}

void base64_encode_append(std::string_view bytes, std::string& out) {
  // Written through a pointer into storage sized once: terminal output passes through
  // here at the speed of the pseudo terminal.
  const std::size_t at = out.size();
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  char* p = out.data() + at;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    p[0] = kAlphabet[v >> 18 & 63];
    p[1] = kAlphabet[v >> 12 & 63];
    p[2] = kAlphabet[v >> 6 & 63];
    p[3] = kAlphabet[v & 63];
    p += 4;
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
    p[0] = kAlphabet[v >> 18 & 63];
    p[1] = kAlphabet[v >> 12 & 63];
    p[2] = rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    p[3] = '=';
  }
}

std::expected<std::string, std::string> base64_decode_detailed(std::string_view text) {
  // Split off the padding first: "=" may only form a suffix of the text.
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const std::size_t padding = text.size() - symbols;

  for (std::size_t i = 0; i < symbols; ++i) {
    if (kTable[static_cast<std::uint8_t>(text[i])] == kInvalid) {
      return std::unexpected(invalid_symbol("Invalid symbol", i, text[i]));
    }
  }
  // One symbol carries only six bits: no byte can end there.
  if (symbols % 4 == 1) {
    return std::unexpected("Invalid input length: " + std::to_string(text.size()));
  }
  if (padding != (4 - symbols % 4) % 4) return std::unexpected(std::string("Invalid padding"));

  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | kTable[static_cast<std::uint8_t>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // Bits left over after the last whole byte must be zero, or two texts would decode alike.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return std::unexpected(invalid_symbol("Invalid last symbol", symbols - 1, text[symbols - 1]));
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  auto decoded = base64_decode_detailed(text);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace zelk::text
