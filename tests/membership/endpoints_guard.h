#pragma once
// Installs an address record for one test and puts the previous one back afterwards.
#include "membership/endpoints.h"

namespace zelk::membership {

class EndpointsGuard {
 public:
  explicit EndpointsGuard(Endpoints e) : saved_(endpoints()) { install_endpoints(std::move(e)); }
  ~EndpointsGuard() { install_endpoints(saved_); }
  EndpointsGuard(const EndpointsGuard&) = delete;
  EndpointsGuard& operator=(const EndpointsGuard&) = delete;

 private:
  Endpoints saved_;
};

}  // namespace zelk::membership
