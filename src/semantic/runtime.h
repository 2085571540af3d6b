#pragma once
// The semantic index's state for the life of the host: the data folder its files live in,
// and two caches keyed by the workspace root text exactly as a command resolved it. The
// caches hand out shared read-only records; a build replaces an entry, nothing removes one.
// The two locks are never held together.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "semantic/records.h"

namespace zelk::semantic {

using IndexPtr = std::shared_ptr<const SemanticIndexFile>;
using EmbeddingsPtr = std::shared_ptr<const EmbeddingFile>;

class SemanticRuntime {
 public:
  explicit SemanticRuntime(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  const std::filesystem::path& data_dir() const { return data_dir_; }

  IndexPtr cached_index(const std::string& root) const;
  void store_index(const std::string& root, IndexPtr index);
  void store_embeddings(const std::string& root, EmbeddingsPtr embeddings);

  // The root's embeddings: the cached ones, else what `load` gives, else what `compute`
  // gives, kept in the cache. The lock is held throughout, so concurrent searches load or
  // compute one root's embeddings once.
  EmbeddingsPtr embeddings_for(const std::string& root, const std::function<EmbeddingsPtr()>& load,
                               const std::function<EmbeddingsPtr()>& compute);

 private:
  std::filesystem::path data_dir_;
  mutable std::mutex index_mutex_;
  std::map<std::string, IndexPtr> indexes_;
  std::mutex embeddings_mutex_;
  std::map<std::string, EmbeddingsPtr> embeddings_;
};

}  // namespace zelk::semantic
