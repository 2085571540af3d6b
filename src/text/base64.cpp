#include "text/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
  base64_encode_append(std::span(&bytes, 1), out);
}

namespace {

// Both symbols for every 12 bits of input: half the table look-ups of one per 6 bits.
constexpr std::array<std::array<char, 2>, 4096> make_pairs() {
  std::array<std::array<char, 2>, 4096> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return t;
}
constexpr auto kPairs = make_pairs();

#if defined(__x86_64__)
// Twelve bytes to sixteen symbols per step with byte shuffles: terminal output is encoded
// at the rate a flood arrives, and this is several times the speed of the table below.
// Each step loads sixteen bytes, so it runs only while at least that many are left.
__attribute__((target("ssse3"))) char* encode_groups_ssse3(const unsigned char*& in,
                                                           std::size_t& groups, char* out) {
  // Each 32-bit lane gets bytes b1 b0 b2 b1 of its group, so that every 6-bit field can be
  // moved into a byte of its own by a mask and a multiply.
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i high_mask = _mm_set1_epi32(0x0fc0fc00);
  const __m128i high_shift = _mm_set1_epi32(0x04000040);
  const __m128i low_mask = _mm_set1_epi32(0x003f03f0);
  const __m128i low_shift = _mm_set1_epi32(0x01000010);
  // The alphabet as offsets from the 6-bit value, picked by which of its five ranges
  // (A-Z, a-z, 0-9, '+', '/') the value falls in.
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  for (; groups >= 6; groups -= 4, in += 12, out += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    bytes = _mm_shuffle_epi8(bytes, spread);
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(bytes, high_mask), high_shift);
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(bytes, low_mask), low_shift);
    const __m128i values = _mm_or_si128(high, low);
    // The saturating subtract leaves 0 for a-z and 1 to 12 for 0-9, '+' and '/'; values
    // under 26 (A-Z) get slot 13.
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
    range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i symbols = _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), symbols);
  }
  return out;
}

const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
#endif

// Encodes `groups` whole groups of three bytes from `in`; answers where `out` ends.
char* encode_groups(const unsigned char* in, std::size_t groups, char* out) {
#if defined(__x86_64__)
  if (kHasSsse3) out = encode_groups_ssse3(in, groups, out);
#endif
  for (; groups > 0; --groups, in += 3, out += 4) {
    const std::uint32_t v = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 4095].data(), 2);
  }
  return out;
}

// The last one or two bytes, padded.
void encode_tail(const unsigned char* in, std::size_t rest, char* out) {
  std::uint32_t v = std::uint32_t{in[0]} << 16;
  if (rest == 2) v |= std::uint32_t{in[1]} << 8;
  out[0] = kAlphabet[v >> 18 & 63];
  out[1] = kAlphabet[v >> 12 & 63];
  out[2] = rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
  out[3] = '=';
}

}  // namespace

void base64_encode_append(std::span<const std::string_view> parts, std::string& out) {
  std::size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  // Written through a pointer into storage sized once, never filled first: terminal output
  // passes through here at the speed of the pseudo terminal.
  // The size is our own, not the one handed to the callback: g++ 12 passes the capacity.
  const std::size_t at = out.size();
  const std::size_t size = at + (total + 2) / 3 * 4;
  out.resize_and_overwrite(size, [&](char* data, std::size_t) {
    char* p = data + at;
    unsigned char carry[3];  // bytes of a group that spans two parts
    std::size_t carried = 0;
    for (std::string_view part : parts) {
      const auto* in = reinterpret_cast<const unsigned char*>(part.data());
      std::size_t left = part.size();
      while (carried > 0 && carried < 3 && left > 0) {
        carry[carried++] = *in++;
        --left;
      }
      if (carried == 3) {
        p = encode_groups(carry, 1, p);
        carried = 0;
      }
      p = encode_groups(in, left / 3, p);
      in += left / 3 * 3;
      for (std::size_t i = 0; i < left % 3; ++i) carry[carried++] = in[i];
    }
    if (carried > 0) encode_tail(carry, carried, p);
    return size;
  });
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
