#pragma once
// Where the secrets themselves are kept. The store owns exactly one backend.
#include <string>
#include <string_view>
#include <vector>

#include "credentials/error.h"

namespace zelk::credentials {

class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  // Stores or replaces the secret under `id`.
  virtual Result<void> put(std::string_view id, std::string_view secret) = 0;
  // The secret, or NotFound.
  virtual Result<std::string> get(std::string_view id) = 0;
  // Removes the secret; an absent id is no error.
  virtual Result<void> remove(std::string_view id) = 0;
  // The ids that hold a secret, in no defined order.
  virtual Result<std::vector<std::string>> list() = 0;
};

}  // namespace zelk::credentials
