/*
 * Starts one loopback server per requested service and points a host at it. The constructor fills
 * slots of servers_ indexed by the Service value, at() looks a slot up, and environment() turns
 * the filled slots into variables.
 */
#include "support/loopback_services.h"

#include <stdexcept>

namespace zelk::testing {

LoopbackServices::LoopbackServices()
    : LoopbackServices({Service::judge, Service::search_api, Service::search_lite,
                        Service::docs_search, Service::cloud_api, Service::site}) {}

LoopbackServices::LoopbackServices(std::initializer_list<Service> services) {
  for (Service s : services) servers_[static_cast<std::size_t>(s)].emplace();
}

FakeProvider& LoopbackServices::at(Service service) {
  auto& server = servers_[static_cast<std::size_t>(service)];
  // A test asking for a server it did not start is a mistake in the test, not a skip.
  if (!server) throw std::logic_error("this loopback service was not started");
  return *server;
}

std::vector<std::pair<std::string, std::string>> LoopbackServices::environment() const {
  // Kept in the order of Service, because the slot index picks the name: search_lite is 2 and gets
  // ZELK_ENDPOINT_SEARCH_LITE.
  static constexpr const char* kVariables[] = {
      "ZELK_ENDPOINT_JUDGE",       "ZELK_ENDPOINT_SEARCH_API", "ZELK_ENDPOINT_SEARCH_LITE",
      "ZELK_ENDPOINT_DOCS_SEARCH", "ZELK_ENDPOINT_CLOUD_API",  "ZELK_ENDPOINT_SITE",
  };
  std::vector<std::pair<std::string, std::string>> env;
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    if (servers_[i]) env.emplace_back(kVariables[i], servers_[i]->base_url());
  }
  return env;
}

}  // namespace zelk::testing
