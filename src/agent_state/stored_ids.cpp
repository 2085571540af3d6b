/*
 * Answers whether a conversation id may have a row in the store, from a sorted vector of hashes
 * that one caller-supplied read fills. may_hold merges that read into what note_stored has already
 * inserted; later calls search the vector alone. A separate set holds the full ids still waiting
 * for a check. One mutex guards all of this.
 */
#include "agent_state/stored_ids.h"

#include <algorithm>

namespace zelk::agent_state {
namespace {

std::uint64_t hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

}  // namespace

// Callers hold mutex_, which is not recursive, so this must not lock it.
bool StoredConversationIds::holds_hash(std::uint64_t hash) const {
  return std::binary_search(hashes_.begin(), hashes_.end(), hash);
}

bool StoredConversationIds::may_hold(std::string_view id, const ReadIds& read) {
  const std::uint64_t hash = hash_of(id);
  {
    std::lock_guard lock(mutex_);
    if (read_) return holds_hash(hash);
  }
  // Read without the lock, so a slow store holds up no one who asks about another id.
  auto ids = read();
  if (!ids) return true;
  std::vector<std::uint64_t> hashes;
  hashes.reserve(ids->size());
  for (const std::string& stored : *ids) hashes.push_back(hash_of(stored));
  std::sort(hashes.begin(), hashes.end());
  std::lock_guard lock(mutex_);
  // Two callers can both find the ids unread and both read them; the first to lock again merges,
  // and the other drops its own list.
  if (!read_) {
    // Ids noted before the read finished stay.
    std::vector<std::uint64_t> merged;
    merged.reserve(hashes.size() + hashes_.size());
    std::merge(hashes.begin(), hashes.end(), hashes_.begin(), hashes_.end(),
               std::back_inserter(merged));
    hashes_ = std::move(merged);
    read_ = true;
  }
  return holds_hash(hash);
}

void StoredConversationIds::note_stored(std::string_view id) {
  const std::uint64_t hash = hash_of(id);
  std::lock_guard lock(mutex_);
  auto at = std::lower_bound(hashes_.begin(), hashes_.end(), hash);
  // Inserting at the lower bound keeps the order that binary_search and the merge rely on.
  if (at == hashes_.end() || *at != hash) hashes_.insert(at, hash);
}

void StoredConversationIds::mark_unchecked(std::string_view id) {
  std::lock_guard lock(mutex_);
  unchecked_.emplace(id);
}

bool StoredConversationIds::unchecked(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return unchecked_.contains(id);
}

void StoredConversationIds::mark_checked(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (auto it = unchecked_.find(id); it != unchecked_.end()) unchecked_.erase(it);
}

void StoredConversationIds::mark_all_checked() {
  std::lock_guard lock(mutex_);
  unchecked_.clear();
}

}  // namespace zelk::agent_state
