#pragma once
// Where the secrets themselves are kept. The store owns exactly one backend.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/error.h"

namespace zelk::credentials {

// An id's stored entry in its sealed form, or none when the id held no secret: what a
// change replaced, kept by the store so that it can undo the change.
using SealedEntry = std::optional<std::vector<std::uint8_t>>;

class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  // Stores or replaces the secret under `id`; answers the entry it replaced. A failed put
  // changes nothing.
  virtual Result<SealedEntry> put(std::string_view id, std::string_view secret) = 0;
  // The secret, or NotFound.
  virtual Result<std::string> get(std::string_view id) = 0;
  // Removes the secret (an absent id is no error); answers the entry it removed. A failed
  // remove changes nothing.
  virtual Result<SealedEntry> remove(std::string_view id) = 0;
  // Puts back an entry that put or remove answered, undoing that change.
  virtual Result<void> restore(std::string_view id, const SealedEntry& entry) = 0;
  // The ids that hold a secret, in no defined order.
  virtual Result<std::vector<std::string>> list() = 0;
};

}  // namespace zelk::credentials
