#pragma once
// What this process knows of the conversation ids in the store, so that a turn on an id the
// store does not hold reads nothing from the store before its model request.
//
// The ids are read once, when first asked about, and kept as hashes: a hash two ids share
// only costs a read of the store. Another process may store an id after that read, so a
// conversation made in the table on this knowledge alone is marked unchecked, and its first
// save writes only where the store still has no row for its id (persist_conversation).
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"

namespace zelk::agent_state {

class StoredConversationIds {
 public:
  using ReadIds = std::function<store::Result<std::vector<std::string>>()>;

  // False only when the store held no row for `id` when its ids were read (by `read`, on the
  // first call that finds them unread) and none was noted since. A failed read answers true
  // and is made again on the next call.
  bool may_hold(std::string_view id, const ReadIds& read);
  // The store holds `id`: another process wrote its row after the ids were read.
  void note_stored(std::string_view id);

  // A conversation made in the table on may_hold's false, until its first save checks.
  void mark_unchecked(std::string_view id);
  bool unchecked(std::string_view id) const;
  void mark_checked(std::string_view id);
  void mark_all_checked();

 private:
  bool holds_hash(std::uint64_t hash) const;

  mutable std::mutex mutex_;
  bool read_ = false;
  std::vector<std::uint64_t> hashes_;  // sorted
  std::set<std::string, std::less<>> unchecked_;
};

}  // namespace zelk::agent_state
