#pragma once
// The secrets file `credentials.enc.json`: a JSON object from credential id to the base64
// text of that secret's sealed form, one entry a line. Files written before kept each
// sealed form as an array of byte values, one a line; those still read, and the next write
// turns them into the compact form.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "credentials/error.h"

namespace zelk::credentials {

using SecretMap = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

// An empty map when the file does not exist; Io when it cannot be read, Serialization when
// it is no such object.
Result<SecretMap> load_secret_map(const std::filesystem::path& path);
// Replaces the file through a private temporary sibling.
Result<void> save_secret_map(const std::filesystem::path& path, const SecretMap& map);

}  // namespace zelk::credentials
