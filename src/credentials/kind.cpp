/*
 * Maps credential kinds to their JSON and printed names and back from JSON, all from one table.
 */
#include "credentials/kind.h"

#include <array>

namespace zelk::credentials {
namespace {

struct KindTexts {
  CredentialKind kind;
  std::string_view json_text;
  std::string_view printed;
};

// Indexed by the enum's numeric value, so the rows must follow the order of the enumerators.
constexpr std::array<KindTexts, 4> kKinds{{
    {CredentialKind::api_key, "api_key", "ApiKey"},
    {CredentialKind::ssh_password, "ssh_password", "SshPassword"},
    {CredentialKind::ssh_passphrase, "ssh_passphrase", "SshPassphrase"},
    {CredentialKind::generic, "generic", "Generic"},
}};

}  // namespace

std::string_view kind_json_text(CredentialKind kind) {
  return kKinds[static_cast<std::size_t>(kind)].json_text;
}

std::string_view kind_printed_name(CredentialKind kind) {
  return kKinds[static_cast<std::size_t>(kind)].printed;
}

// Matches exactly: "api_key" is found, "ApiKey" gives none, which read_ref reports as an unknown
// variant.
std::optional<CredentialKind> kind_from_json_text(std::string_view text) {
  for (const auto& k : kKinds) {
    if (k.json_text == text) return k.kind;
  }
  return std::nullopt;
}

}  // namespace zelk::credentials
