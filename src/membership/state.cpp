/*
 * Guards two unrelated texts with a mutex each, so work on the API base does not wait for work on
 * the scheme id. Getters return copies, which stay valid after a later set.
 */
#include "membership/state.h"

#include "membership/endpoints.h"
#include "membership/schemes.h"

namespace zelk::membership {

// The endpoint record is read once, here; afterwards the base changes only through its setter.
MembershipState::MembershipState()
    : official_api_base_(endpoints().cloud_api), selected_scheme_id_(kDefaultSchemeId) {}

std::string MembershipState::official_api_base() const {
  std::lock_guard lock(base_mutex_);
  return official_api_base_;
}

void MembershipState::set_official_api_base(std::string base) {
  std::lock_guard lock(base_mutex_);
  official_api_base_ = std::move(base);
}

std::string MembershipState::selected_scheme_text() const {
  std::lock_guard lock(scheme_mutex_);
  return selected_scheme_id_;
}

void MembershipState::set_selected_scheme_text(std::string id) {
  std::lock_guard lock(scheme_mutex_);
  selected_scheme_id_ = std::move(id);
}

}  // namespace zelk::membership
