#pragma once
// MembershipState: what the membership features keep in memory for the life of the process,
// the official API base and the selected scheme id, each behind its own lock held only to
// copy or assign the text. Nothing of it is stored; the credential store keeps the rest.
#include <mutex>
#include <string>

namespace zelk::membership {

class MembershipState {
 public:
  // The base starts as the maker's cloud API base of the endpoint record in use, the scheme
  // as "cloud_auto".
  MembershipState();
  MembershipState(const MembershipState&) = delete;
  MembershipState& operator=(const MembershipState&) = delete;

  // As held: not trimmed or normalised (callers pass it through normalize_official_api_base).
  std::string official_api_base() const;
  void set_official_api_base(std::string base);

  // The in-memory selection exactly as held (blank when set blank).
  std::string selected_scheme_text() const;
  void set_selected_scheme_text(std::string id);

 private:
  mutable std::mutex base_mutex_;
  std::string official_api_base_;
  mutable std::mutex scheme_mutex_;
  std::string selected_scheme_id_;
};

}  // namespace zelk::membership
