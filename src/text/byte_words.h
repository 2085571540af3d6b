#pragma once
// Eight bytes looked at as one word, for the long runs of plain ASCII that most text is:
// a scan skips such a word at once and looks at single bytes only where a word holds one
// it must act on.
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelk::text {

inline constexpr std::size_t kWordBytes = sizeof(std::uint64_t);
// A loaded word's first byte is its lowest, which the users of flags rely on to tell the
// first byte from the last.
static_assert(std::endian::native == std::endian::little);

inline std::uint64_t load_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

namespace byte_words_detail {
inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
}  // namespace byte_words_detail

// Whether any byte of the word is 0x80 or above.
inline bool word_has_non_ascii(std::uint64_t word) {
  return (word & byte_words_detail::kHigh) != 0;
}

// Whether any byte of an ASCII word is below `limit` (at most 0x80).
inline bool word_has_byte_below(std::uint64_t word, unsigned char limit) {
  using namespace byte_words_detail;
  return ((word - kOnes * limit) & ~word & kHigh) != 0;
}

// The word with 0x80 in each byte that is `byte` and 0 in every other: exact for every
// byte, so flags may be compared with their neighbours' and the lowest names the first.
inline std::uint64_t word_byte_flags(std::uint64_t word, unsigned char byte) {
  using namespace byte_words_detail;
  const std::uint64_t v = word ^ (kOnes * byte);
  const std::uint64_t low_bits_set = (v & ~kHigh) + ~kHigh;  // 0x80 where the low 7 bits are
  return ~(low_bits_set | v | ~kHigh);
}

// How many bytes plain_json_prefix looks at in one step.
#if defined(__SSE2__)
inline constexpr std::size_t kPlainJsonBlock = 16;
#else
inline constexpr std::size_t kPlainJsonBlock = kWordBytes;
#endif

// How many of the kPlainJsonBlock bytes at `at`, from the first, a JSON string holds, and its
// writer writes, as they are: up to the first that is not ASCII, a quote, a backslash or a
// control character; kPlainJsonBlock when there is none.
inline std::size_t plain_json_prefix(const char* at) {
#if defined(__SSE2__)
  // Sixteen bytes at once. Compared as signed bytes, those of 0x80 and above are below 0x20
  // too, so one comparison finds both the control characters and what is not ASCII.
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i stops =
      _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                   _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
  return mask == 0 ? kPlainJsonBlock : static_cast<std::size_t>(std::countr_zero(mask));
#else
  using namespace byte_words_detail;
  const std::uint64_t word = load_word(at);
  // Adding 0x60 to a byte's low seven bits sets its top bit exactly when they are 0x20 or
  // more, and never carries into the next byte.
  const std::uint64_t control = ~((word & ~kHigh) + kOnes * 0x60) & kHigh;
  const std::uint64_t stops = (word & kHigh) | control | word_byte_flags(word, '"') |
                              word_byte_flags(word, '\\');
  return stops == 0 ? kWordBytes : static_cast<std::size_t>(std::countr_zero(stops)) / 8;
#endif
}

}  // namespace zelk::text
