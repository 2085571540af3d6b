// credential_put (and credential_migrate_from_plaintext), credential_list and
// credential_delete. A secret goes in and never comes back out: answers carry the stored
// reference with its masked form only.
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "credentials/store.h"
#include "json/args.h"
#include "text/ascii.h"

namespace zelk::agent {
namespace {

using credentials::CredentialKind;
using protocol::Error;

// Case is ignored, so "SSH_Password" gives ssh_password. A missing or unknown kind is not refused
// but stored as api_key.
CredentialKind kind_from(const std::optional<std::string>& text) {
  const std::string t = text::ascii_lower(text.value_or(""));
  if (t == "generic") return CredentialKind::generic;
  if (t == "ssh_password" || t == "sshpassword") return CredentialKind::ssh_password;
  if (t == "ssh_passphrase" || t == "sshpassphrase") return CredentialKind::ssh_passphrase;
  return CredentialKind::api_key;
}

// The one shape in which put and list answer a credential. It picks named fields from the
// reference, so a field added to CredentialRef stays out of answers until it is added here.
nlohmann::json ref_view(const credentials::CredentialRef& ref) {
  return {{"id", ref.id},
          {"kind", text::ascii_lower(credentials::kind_printed_name(ref.kind))},
          {"label", ref.label},
          {"masked", ref.masked}};
}

// Sorts store failures by who can mend them: a bad reference or an oversized value is reported as
// an invalid argument, while the other kinds count as a failed operation.
Error store_error(const credentials::CredentialError& error) {
  using credentials::CredentialErrorKind;
  const bool refused = error.kind == CredentialErrorKind::InvalidReference ||
                       error.kind == CredentialErrorKind::TooLarge;
  const auto kind = refused ? protocol::ErrorKind::InvalidArgument : protocol::ErrorKind::Failed;
  return {kind, error.to_string()};
}

}  // namespace

// The id is checked before the secret, so a request lacking both is told about the id.
protocol::Answer credential_put(const nlohmann::json& args, AgentContext& ctx) {
  auto id = json::arg_string_any(args, {"id"});
  if (!id) return std::unexpected(Error::invalid_argument("id required"));
  auto secret = json::arg_string_any(args, {"secret"});
  if (!secret) return std::unexpected(Error::invalid_argument("secret required"));
  const std::string label =
      json::or_default(json::arg_string_any(args, {"label"}), *id + " credential");
  const CredentialKind kind = kind_from(json::arg_string_any(args, {"kind"}));
  // The lock's guard is a temporary that ends with this statement, so the answer is built from the
  // returned reference after the guard is gone.
  auto ref = ctx.state->lock_credentials()->put_credential(*id, kind, label, *secret);
  if (!ref) return std::unexpected(store_error(ref.error()));
  return ref_view(*ref);
}

protocol::Answer credential_list(const nlohmann::json&, AgentContext& ctx) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& ref : ctx.state->lock_credentials()->list_credential_refs()) {
    out.push_back(ref_view(ref));
  }
  return out;
}

protocol::Answer credential_delete(const nlohmann::json& args, AgentContext& ctx) {
  auto id = json::arg_string_any(args, {"id"});
  if (!id) return std::unexpected(Error::invalid_argument("id required"));
  if (auto deleted = ctx.state->lock_credentials()->delete_credential(*id); !deleted) {
    return std::unexpected(store_error(deleted.error()));
  }
  // A null answer means success with nothing to report.
  return nullptr;
}

}  // namespace zelk::agent
