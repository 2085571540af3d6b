/*
 * Decides which model ids belong to the official cloud and builds addresses for its API and site.
 * Ids are folded before they are compared, and bases are trimmed before a path is joined on. Where
 * a default applies to a blank base, it is taken from endpoints() at the time of the call.
 */
#include "membership/catalogue.h"

#include <array>

#include "membership/endpoints.h"
#include "text/utf8.h"

namespace zelk::membership {
namespace {

// The size must match the list: with fewer ids the remaining entries would be empty strings, and
// canonical_catalogue_id would then accept a blank id.
constexpr std::array<std::string_view, 8> kCatalogue = {
    "auto",           "morvek",         "morvek-2.1",        "morvek-2.1-fast",
    "morvek-2.1-pro", "morvek-2.1-rev", "morvek-2.1-search", "morvek-img",
};

// The result is a view into the caller's text, so it is valid only as long as that text. A base
// made up of slashes alone becomes empty.
std::string_view trim_base(std::string_view base) {
  base = text::trim_whitespace(base);
  while (base.ends_with('/')) base.remove_suffix(1);
  return base;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // A plain char may be negative for bytes from 0x80 up, which would give a wrong index into
    // kHex. A colon, 0x3A, becomes "%3A".
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> official_product_model_ids() {
  return {kCatalogue.begin(), kCatalogue.end()};
}

std::string fold_model_id(std::string_view id) {
  std::string out(text::trim_whitespace(id));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Stricter than is_official_model_id: " Morvek-2.1 " gives "morvek-2.1", but "morvek-9" gives none
// here although it passes the prefix test there.
std::optional<std::string> canonical_catalogue_id(std::string_view id) {
  const std::string folded = fold_model_id(id);
  for (std::string_view known : kCatalogue) {
    if (folded == known) return std::string(known);
  }
  return std::nullopt;
}

bool is_official_model_id(std::string_view id) {
  const std::string folded = fold_model_id(id);
  return folded == "auto" || folded == "morvek" || folded.starts_with("morvek-");
}

std::string normalize_official_api_base(std::string_view base) {
  const std::string_view trimmed = trim_base(base);
  if (trimmed.empty()) return endpoints().cloud_api;
  return std::string(trimmed);
}

std::string official_chat_base(std::string_view base) {
  return normalize_official_api_base(base) + "/v1";
}

std::string boost_pricing_url(std::string_view site) {
  return std::string(trim_base(site)) + "/pricing?focus=boost";
}

std::string account_url(std::string_view site) {
  return std::string(trim_base(site)) + "/account";
}

std::string education_url(std::string_view site) {
  return std::string(trim_base(site)) + "/education";
}

std::string site_sign_in_url(std::string_view site, std::string_view redirect) {
  std::string base(trim_base(site));
  if (base.empty()) base = endpoints().site;
  // The redirect sits inside a query, where an unencoded "&" or "#" would cut it short.
  return base + "/zh-CN/account?zelk_oauth=1&redirect=" + percent_encode(redirect);
}

}  // namespace zelk::membership
