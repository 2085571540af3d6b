#pragma once
// The services the host calls besides the model providers, each a loopback FakeProvider: the
// judge, the search engine's instant answers and its lite page, the documentation search, the
// maker's cloud and the maker's web site. A test points the host at them through the endpoint
// record (in process) or the ZELK_ENDPOINT_<NAME> variables (a started host).
#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "membership/endpoints.h"
#include "support/fake_provider.h"

namespace zelk::testing {

enum class Service : std::size_t { judge, search_api, search_lite, docs_search, cloud_api, site };

class LoopbackServices {
 public:
  // Every service.
  LoopbackServices();
  // Only these; the others keep their built-in addresses.
  explicit LoopbackServices(std::initializer_list<Service> services);
  LoopbackServices(const LoopbackServices&) = delete;
  LoopbackServices& operator=(const LoopbackServices&) = delete;

  // The server of a service asked for at construction.
  FakeProvider& at(Service service);
  FakeProvider& judge() { return at(Service::judge); }
  FakeProvider& search_api() { return at(Service::search_api); }
  FakeProvider& search_lite() { return at(Service::search_lite); }
  FakeProvider& docs() { return at(Service::docs_search); }
  FakeProvider& cloud() { return at(Service::cloud_api); }
  // The maker's web site (its browser sign-in page).
  FakeProvider& site() { return at(Service::site); }

  // `base` (the record in use) with each service asked for pointed at its server.
  membership::Endpoints endpoints(membership::Endpoints base = membership::endpoints()) const {
    std::string* fields[] = {&base.judge,       &base.search_api, &base.search_lite,
                             &base.docs_search, &base.cloud_api,  &base.site};
    for (std::size_t i = 0; i < servers_.size(); ++i) {
      if (servers_[i]) *fields[i] = servers_[i]->base_url();
    }
    return base;
  }
  // The variables that point a started host at the servers.
  std::vector<std::pair<std::string, std::string>> environment() const;

 private:
  std::array<std::optional<FakeProvider>, 6> servers_;  // by Service
};

}  // namespace zelk::testing
