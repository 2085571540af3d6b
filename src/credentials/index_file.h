#pragma once
// The index file `credential-meta.json`: a JSON object from credential id to its ref
// (keys "id", "kind", "label", "masked"), pretty-printed. It never holds a secret.
#include <filesystem>
#include <map>
#include <string>

#include "credentials/error.h"
#include "credentials/kind.h"

namespace zelk::credentials {

struct CredentialRef {
  std::string id;
  CredentialKind kind = CredentialKind::api_key;
  std::string label;
  std::string masked;
  bool operator==(const CredentialRef&) const = default;
};

using RefMap = std::map<std::string, CredentialRef, std::less<>>;

// An empty index when the file does not exist; Io when it cannot be read, Serialization
// when it is no index.
Result<RefMap> load_index(const std::filesystem::path& path);
// Replaces the file through a private temporary sibling.
Result<void> save_index(const std::filesystem::path& path, const RefMap& refs);

}  // namespace zelk::credentials
