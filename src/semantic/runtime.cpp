/*
 * Keeps the latest index and embeddings of each root behind one lock per cache, and hands them out
 * as shared pointers, so a reader keeps its record after a store replaces the entry.
 */
#include "semantic/runtime.h"

namespace zelk::semantic {

IndexPtr SemanticRuntime::cached_index(const std::string& root) const {
  std::lock_guard lock(index_mutex_);
  const auto found = indexes_.find(root);
  return found == indexes_.end() ? nullptr : found->second;
}

void SemanticRuntime::store_index(const std::string& root, IndexPtr index) {
  std::lock_guard lock(index_mutex_);
  indexes_[root] = std::move(index);
}

void SemanticRuntime::store_embeddings(const std::string& root, EmbeddingsPtr embeddings) {
  std::lock_guard lock(embeddings_mutex_);
  embeddings_[root] = std::move(embeddings);
}

EmbeddingsPtr SemanticRuntime::embeddings_for(const std::string& root,
                                              const std::function<EmbeddingsPtr()>& load,
                                              const std::function<EmbeddingsPtr()>& compute) {
  // The callbacks run under this non-recursive lock, so neither may call back into
  // store_embeddings or embeddings_for. If both give null, the entry stays null and the next call
  // tries again.
  std::lock_guard lock(embeddings_mutex_);
  auto& entry = embeddings_[root];
  if (!entry) entry = load();
  if (!entry) entry = compute();
  return entry;
}

}  // namespace zelk::semantic
