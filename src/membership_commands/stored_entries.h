#pragma once
// Small steps on the membership entries of the credential store, taken by callers that hold
// the credential lock for their whole batch.
#include <string_view>

#include "credentials/store.h"
#include "membership/credential_ids.h"

namespace zelk::membership_commands {

credentials::Result<credentials::CredentialRef> put_entry(credentials::CredentialStore& store,
                                                          const membership::CredentialEntry& entry,
                                                          credentials::CredentialKind kind,
                                                          std::string_view value);

// Removes the entry; an absent entry or a failing store is not reported.
void delete_quietly(credentials::CredentialStore& store, std::string_view id);

// Removes "provider.openai.base_url" only while it names the official cloud: a relay of the
// user's own stays.
void remove_official_openai_base(credentials::CredentialStore& store);

// Whether `text` holds the maker's domain name or the official API host (a plain substring
// test, as the own-base switches make it).
bool names_maker_domain(std::string_view text);

}  // namespace zelk::membership_commands
