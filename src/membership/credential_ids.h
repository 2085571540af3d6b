#pragma once
// The credential-store entries of the membership features: every membership setting lives
// there, the non-secret choices included. Ids and labels are fixed; the store keeps the
// value and shows only its masked form.
#include <string_view>

namespace zelk::membership {

struct CredentialEntry {
  std::string_view id;
  std::string_view label;
};

// The member's session token (api_key kind), and the same token as the official API key.
inline constexpr CredentialEntry kMembershipToken{"morvek_membership_token",
                                                  "Morvek membership session"};
inline constexpr CredentialEntry kOfficialApiKey{"morvek_official_api_key",
                                                 "Morvek official API key"};
// The official chat base (generic kind), under each id the turns' base resolution reads.
inline constexpr CredentialEntry kOpenaiBaseUrl{"openai_base_url",
                                                "OpenAI-compatible base URL (Morvek official)"};
inline constexpr CredentialEntry kOfficialBaseUrl{"morvek_official_base_url",
                                                  "Morvek official chat base URL"};
inline constexpr CredentialEntry kProviderOpenaiBaseUrl{"provider.openai.base_url",
                                                        "Provider openai base (official)"};
// "official" or "byok".
inline constexpr CredentialEntry kChatRoute{"chat_route", "Chat route mode"};
inline constexpr CredentialEntry kSelectedScheme{"morvek_selected_scheme_id",
                                                 "Selected official cloud scheme"};
// "1" or "0"; absent means the official models are preferred.
inline constexpr CredentialEntry kPreferOfficialHost{
    "host_services_prefer_official", "Prefer Official for host services (review/search)"};
inline constexpr CredentialEntry kCloudPreferredModel{"cloud_preferred_model",
                                                      "Cloud preferred model (non-secret)"};

inline constexpr std::string_view kRouteOfficial = "official";
inline constexpr std::string_view kRouteByok = "byok";

}  // namespace zelk::membership
