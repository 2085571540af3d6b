/*
 * Turns one secret into a self-contained byte string and back through OpenSSL's EVP calls. Sealing
 * draws the nonce straight into the head of its output, encrypts behind it and appends the tag.
 * Opening cuts the same layout apart by size and hands out the text only once the tag has matched.
 * Both feed in the id before the payload, so an entry opens only with the id it was sealed under.
 */
#include "credentials/sealing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "runtime/files.h"

namespace zelk::credentials {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The deleter frees the context on every early return of the callers. Allocation can give null,
// which both callers test before the first EVP call.
CipherContext new_context() {
  return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

SealingKey::SealingKey(std::span<const std::uint8_t, kKeySize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

// OPENSSL_cleanse is not optimised away, as a plain memset just before the end of an object's life
// can be.
SealingKey::~SealingKey() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

Result<void> fill_os_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what is already filled.
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CredentialError::io(runtime::os_error_text(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::vector<std::uint8_t>> seal(const SealingKey& key, std::string_view id,
                                       std::string_view secret) {
  // GCM ciphertext is as long as its plain text: a 5-byte secret takes 12 + 5 + 16 = 33 bytes.
  std::vector<std::uint8_t> out(kNonceSize + secret.size() + kTagSize);
  if (auto random = fill_os_random(std::span(out.data(), kNonceSize)); !random) {
    return std::unexpected(random.error());
  }
  const auto failed = [] {
    return std::unexpected(CredentialError::platform_unavailable("credential encryption failed"));
  };
  CipherContext ctx = new_context();
  int len = 0;
  // The cipher is set first without key or nonce, because the nonce length must be known before
  // the nonce is passed. The null output in the update marks the id as associated data:
  // authenticated, not encrypted.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) != 1 ||
      (!id.empty() &&
       EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(id), static_cast<int>(id.size())) != 1)) {
    return failed();
  }
  std::uint8_t* cipher = out.data() + kNonceSize;
  int written = 0;
  if (!secret.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), cipher, &len, bytes(secret),
                          static_cast<int>(secret.size())) != 1) {
      return failed();
    }
    written = len;
  }
  // The tag exists only after the final step, so it is fetched last.
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + written, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out.data() + kNonceSize + secret.size()) != 1) {
    return failed();
  }
  return out;
}

std::optional<std::string> open_sealed(const SealingKey& key, std::string_view id,
                                       std::span<const std::uint8_t> sealed) {
  // An empty secret seals to 28 bytes; anything shorter would make the subtraction below wrap
  // round.
  if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  const std::size_t size = sealed.size() - kNonceSize - kTagSize;
  std::string secret(size, '\0');
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy_n(sealed.data() + kNonceSize + size, kTagSize, tag.begin());

  CipherContext ctx = new_context();
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), sealed.data()) != 1 ||
      (!id.empty() &&
       EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(id), static_cast<int>(id.size())) != 1)) {
    return std::nullopt;
  }
  auto* plain = reinterpret_cast<unsigned char*>(secret.data());
  int written = 0;
  if (size > 0) {
    if (EVP_DecryptUpdate(ctx.get(), plain, &len, sealed.data() + kNonceSize,
                          static_cast<int>(size)) != 1) {
      return std::nullopt;
    }
    written = len;
  }
  // Decryption has already written plain text by the time the tag is compared, so on a mismatch
  // the buffer is wiped and none of it is returned.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain + written, &len) != 1) {
    OPENSSL_cleanse(secret.data(), secret.size());
    return std::nullopt;
  }
  return secret;
}

}  // namespace zelk::credentials
