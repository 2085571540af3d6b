#pragma once
// AES-256-GCM sealing of one secret: a fresh 12-byte nonce from the operating system's
// random source, the ciphertext and the 16-byte tag, in that order. The credential id is
// bound in as associated data, so an entry moved under another id no longer opens.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/error.h"

namespace zelk::credentials {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// The key bytes, wiped from memory when dropped.
class SealingKey {
 public:
  explicit SealingKey(std::span<const std::uint8_t, kKeySize> bytes);
  ~SealingKey();
  SealingKey(const SealingKey&) = delete;
  SealingKey& operator=(const SealingKey&) = delete;
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  std::array<std::uint8_t, kKeySize> bytes_;
};

// Fills `out` from the operating system's random source; "io error: ..." when it cannot.
Result<void> fill_os_random(std::span<std::uint8_t> out);

// nonce || ciphertext || tag.
Result<std::vector<std::uint8_t>> seal(const SealingKey& key, std::string_view id,
                                       std::string_view secret);
// The secret's bytes, or none when the entry does not open under this key and id.
std::optional<std::string> open_sealed(const SealingKey& key, std::string_view id,
                                       std::span<const std::uint8_t> sealed);

}  // namespace zelk::credentials
