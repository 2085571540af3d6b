#pragma once
// The built-in addresses of the maker's services, in one record. Each overridable one has an
// environment variable ZELK_ENDPOINT_<NAME>, read once at start-up, so that the host can be
// pointed at a test service; a bad value is logged and the built-in one kept.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::membership {

struct Endpoints {
  std::string cloud_api;  // the maker's cloud API base: origin, no trailing slash
  std::string site;       // the maker's web site base: origin, no trailing slash
  std::string judge;      // the judge service base: origin, no trailing slash
  // The public search engine of the fallback web search: its instant-answer API, its lite
  // result page and its home (also where its result page lives), and the domain its own
  // links share; and the documentation search service.
  std::string search_api;
  std::string search_lite;
  std::string search_home;
  std::string search_domain;
  std::string docs_search;
  // The two domain names under which the maker's cloud answers.
  std::string primary_cloud_domain;
  std::string secondary_cloud_domain;

  // The host of `cloud_api` (with its port when it names one).
  std::string official_api_host() const;
  // `cloud_api` followed by "/v1": where the official chat models answer.
  std::string official_chat_base() const;
  // The host of `site` (with its port when it names one), as texts show it to the user.
  std::string site_domain() const;

  bool operator==(const Endpoints&) const = default;
};

// The values the host uses when nothing overrides them. Nothing real answers at the maker's
// addresses; the search engine and the documentation search are the public services.
Endpoints builtin_endpoints();

// The host part of an http or https URL (scheme://host[:port][/path], no user info, query or
// fragment), or none when `url` is not such a URL.
std::optional<std::string> http_url_host(std::string_view url);

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The built-in record with the overrides `lookup` gives for ZELK_ENDPOINT_CLOUD_API,
// ZELK_ENDPOINT_SITE, ZELK_ENDPOINT_JUDGE, ZELK_ENDPOINT_SEARCH_API,
// ZELK_ENDPOINT_SEARCH_LITE and ZELK_ENDPOINT_DOCS_SEARCH applied. A value that is not an
// http(s) URL logs one WARN naming its variable and leaves the built-in value; an empty value
// counts as unset. A kept value loses its trailing slashes.
Endpoints endpoints_from_environment(const EnvLookup& lookup);

// The record in use; the built-in one until start-up loads the environment.
Endpoints endpoints();
void install_endpoints(Endpoints e);
// Start-up: installs endpoints_from_environment of the process environment.
void load_endpoints_from_environment();

}  // namespace zelk::membership
