/*
 * Pins the official model ids, the base address rules and the links built on the site address. Ids
 * are folded before they are compared; addresses are trimmed, and a blank one falls back to the
 * installed endpoints, which a guard replaces in one test.
 */
#include "membership/catalogue.h"

#include <gtest/gtest.h>

#include "endpoints_guard.h"

namespace zelk::membership {
namespace {

TEST(OfficialCatalogue, EightIdsFoldToTheirCanonicalForm) {
  EXPECT_EQ(
      official_product_model_ids(),
      (std::vector<std::string>{"auto", "morvek", "morvek-2.1", "morvek-2.1-fast", "morvek-2.1-pro",
                                "morvek-2.1-rev", "morvek-2.1-search", "morvek-img"}));
  const struct {
    std::string_view written;
    std::optional<std::string> canonical;
  } cases[] = {
      {"auto", "auto"},
      {" AUTO\t", "auto"},
      {"Morvek", "morvek"},
      {"\u3000MORVEK-2.1\n", "morvek-2.1"},  // ideographic space is white space
      {"morvek-2.1-FAST", "morvek-2.1-fast"},
      {"Morvek-2.1-Pro", "morvek-2.1-pro"},
      {"MORVEK-2.1-REV ", "morvek-2.1-rev"},
      {" morvek-2.1-Search", "morvek-2.1-search"},
      {"Morvek-IMG", "morvek-img"},
      {"morvek-2.2", std::nullopt},
      {"MÖRVEK", std::nullopt},  // only ASCII letters are lower-cased
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(canonical_catalogue_id(c.written), c.canonical) << c.written;
  // Folding trims and lower-cases ASCII letters, and also works on an id outside the catalogue: Ö
  // stays a capital while the M before it becomes m.
  EXPECT_EQ(fold_model_id(" MÖRVEK-X "), "mÖrvek-x");
}

// An id need not be listed: "morvek-3-ultra" counts by its "morvek-" start. The hyphen is
// required, so "morvek2" does not.
TEST(OfficialCatalogue, OfficialModelIdTest) {
  const struct {
    std::string_view id;
    bool official;
  } cases[] = {
      {" MORVEK-2.1-PRO ", true}, {"morvek", true},   {"morvek-3-ultra", true},
      {"morvek-img", true},       {"morvek2", false}, {"morvekx", false},
      {"automatic", false},       {"", false},        {"   ", false},
      {"gpt-4o", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_official_model_id(c.id), c.official) << c.id;
}

// Outer blanks must go before the slashes, or "api// " would keep them. "///" leaves nothing and
// falls back like an empty base. Letter case in the address is kept.
TEST(OfficialApiBase, IsTrimmedOfBlanksAndTrailingSlashes) {
  const std::string builtin = builtin_endpoints().cloud_api;
  const struct {
    std::string_view base;
    std::string expected;
  } cases[] = {
      {"", builtin},
      {"  \t", builtin},
      {"///", builtin},
      {" https://Cloud.Example.invalid/api// ", "https://Cloud.Example.invalid/api"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_official_api_base(c.base), c.expected) << c.base;
  EXPECT_EQ(official_chat_base("https://c.invalid/"), "https://c.invalid/v1");
  EXPECT_EQ(official_chat_base(""), builtin + "/v1");
}

TEST(OfficialApiBase, BlankFallsBackToTheInstalledAddress) {
  Endpoints e = builtin_endpoints();
  e.cloud_api = "http://127.0.0.1:9";
  e.site = "http://127.0.0.1:10";
  // The guard is set before the calls because the fallback address is read during them.
  EndpointsGuard guard(e);
  EXPECT_EQ(normalize_official_api_base(" "), "http://127.0.0.1:9");
  EXPECT_EQ(official_chat_base(""), "http://127.0.0.1:9/v1");
  EXPECT_EQ(site_sign_in_url("", "x"), "http://127.0.0.1:10/zh-CN/account?zelk_oauth=1&redirect=x");
}

TEST(SiteLinks, AppendTheirPathsToTheTrimmedSite) {
  EXPECT_EQ(boost_pricing_url(" https://s.invalid// "), "https://s.invalid/pricing?focus=boost");
  EXPECT_EQ(account_url("https://s.invalid/"), "https://s.invalid/account");
  EXPECT_EQ(education_url("https://s.invalid"), "https://s.invalid/education");
  EXPECT_EQ(site_sign_in_url("https://s.invalid/", kSignInRedirect),
            "https://s.invalid/zh-CN/account?zelk_oauth=1&redirect=zelk%3A%2F%2Fauth%2Fcallback");
  // The site is blank, so the fallback is used. In the redirect, letters and the marks - . _ ~
  // stay; the space becomes %20 and é becomes its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(site_sign_in_url(" ", "a-b._~ é"),
            builtin_endpoints().site + "/zh-CN/account?zelk_oauth=1&redirect=a-b._~%20%C3%A9");
}

}  // namespace
}  // namespace zelk::membership
