// The 16 hexadecimal digits that name a root's index files.
#include <fmt/format.h>

#include <bit>
#include <cstdint>

#include "semantic/index_files.h"

namespace zelk::semantic {
namespace {

// The start values, the order of the steps and the rotation counts all shape the hash. Changing
// any of them renames every root's files, so existing ones would no longer be found.
struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    // The word enters v3 before the round and v0 after it; both halves are needed for the result.
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
};

// SipHash-1-3, both keys zero (the keys enter as v0..v3 XOR 0).
std::uint64_t siphash13(std::string_view bytes) {
  SipState s;
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      // Shifts build the word with the lowest byte first, so the stem is the same on any machine.
      m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    }
    s.absorb(m);
  }
  // The length modulo 256 fills the top byte and the remaining bytes, at most seven, sit below it.
  // For 19 bytes that is 19 on top and bytes 16 to 18 at the bottom; an exact multiple of eight
  // still absorbs this word.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56;
  for (std::size_t k = 0; whole + k < bytes.size(); ++k) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[whole + k])) << (8 * k);
  }
  s.absorb(last);
  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::string root_file_stem(std::string_view root) {
  std::string bytes(root);
  // The end byte is part of the hashed input. The root is hashed as written, so "/w" and "/w/" get
  // different stems.
  bytes.push_back(static_cast<char>(0xFF));
  return fmt::format("{:016x}", siphash13(bytes));
}

std::filesystem::path semantic_index_path(const std::filesystem::path& data_dir,
                                          std::string_view root) {
  return data_dir / "semantic" / (root_file_stem(root) + ".index.json");
}

std::filesystem::path semantic_embed_path(const std::filesystem::path& data_dir,
                                          std::string_view root) {
  return data_dir / "semantic" / (root_file_stem(root) + ".embed.json");
}

}  // namespace zelk::semantic
