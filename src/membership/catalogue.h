#pragma once
// The official product models of the maker's cloud, the official API base and the links
// into the maker's site. Model ids are compared folded: trimmed of white space, then
// lower-cased in the ASCII range only.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::membership {

// The eight catalogue ids, in catalogue order.
std::vector<std::string> official_product_model_ids();

// Trimmed (Unicode white space) and ASCII lower-cased.
std::string fold_model_id(std::string_view id);

// The catalogue id that `id` folds to, or none for an id outside the catalogue.
std::optional<std::string> canonical_catalogue_id(std::string_view id);

// "auto", "morvek" or anything beginning with "morvek-", folded.
bool is_official_model_id(std::string_view id);

// The base without surrounding white space and trailing slashes; the maker's cloud API base
// when nothing is left.
std::string normalize_official_api_base(std::string_view base);
// normalize_official_api_base of `base` followed by "/v1".
std::string official_chat_base(std::string_view base);

// Links into the maker's site: the site trimmed of white space and trailing slashes, then a
// fixed path. These take the site as given, without a default.
std::string boost_pricing_url(std::string_view site);
std::string account_url(std::string_view site);
std::string education_url(std::string_view site);
// The browser sign-in page: a blank site gives the maker's site base; the redirect is
// percent-encoded byte by byte (only A-Z a-z 0-9 - . _ ~ stay).
std::string site_sign_in_url(std::string_view site, std::string_view redirect);

// Where the browser sign-in returns to unless the caller names another address.
inline constexpr std::string_view kSignInRedirect = "zelk://auth/callback";

}  // namespace zelk::membership
