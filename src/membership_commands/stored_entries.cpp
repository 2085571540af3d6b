/*
 * Small helpers over the credential store that the membership commands share, plus a test for the
 * maker's domains in a text; the caller passes in the store, already locked where it came from the
 * host state.
 */
#include "membership_commands/stored_entries.h"

#include "membership/endpoints.h"
#include "provider/kinds.h"

namespace zelk::membership_commands {

credentials::Result<credentials::CredentialRef> put_entry(credentials::CredentialStore& store,
                                                          const membership::CredentialEntry& entry,
                                                          credentials::CredentialKind kind,
                                                          std::string_view value) {
  return store.put_credential(entry.id, kind, entry.label, value);
}

void delete_quietly(credentials::CredentialStore& store, std::string_view id) {
  (void)store.delete_credential(id);
}

void remove_official_openai_base(credentials::CredentialStore& store) {
  const std::string_view id = membership::kProviderOpenaiBaseUrl.id;
  auto base = store.get_credential_secret(id);
  // A base naming another host is the member's own setting and stays.
  if (base && provider::is_official_cloud_host(*base)) delete_quietly(store, id);
}

bool names_maker_domain(std::string_view text) {
  const membership::Endpoints e = membership::endpoints();
  for (const std::string& name : {e.primary_cloud_domain, e.official_api_host()}) {
    // An empty name is skipped because find would report it at position 0 of every text. The match
    // is by substring, so a full URL counts too.
    if (!name.empty() && text.find(name) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace zelk::membership_commands
