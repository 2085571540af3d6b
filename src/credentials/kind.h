#pragma once
// What a stored secret is for, with its two text forms: the JSON text written to files
// (matched exactly when read) and the printed name.
#include <optional>
#include <string_view>

namespace zelk::credentials {

enum class CredentialKind { api_key, ssh_password, ssh_passphrase, generic };

std::string_view kind_json_text(CredentialKind kind);     // "api_key"
std::string_view kind_printed_name(CredentialKind kind);  // "ApiKey"
std::optional<CredentialKind> kind_from_json_text(std::string_view text);

}  // namespace zelk::credentials
