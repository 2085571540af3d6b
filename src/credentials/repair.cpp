/*
 * Walks the refs against the ids the backend lists, corrects or drops the refs that disagree, and
 * then removes the stored secrets left without a ref.
 */
#include "credentials/repair.h"

#include <openssl/crypto.h>

#include <set>

#include "credentials/store.h"

namespace zelk::credentials {

void repair_at_open(CredentialBackend& backend, RefMap& refs,
                    const std::filesystem::path& meta_path) {
  auto listed = backend.list();
  if (!listed) return;
  const std::set<std::string, std::less<>> stored(listed->begin(), listed->end());

  bool index_changed = false;
  // erase hands back the next position, so only a ref that stays reaches the increment at the end.
  for (auto it = refs.begin(); it != refs.end();) {
    if (!stored.contains(it->first)) {
      it = refs.erase(it);
      index_changed = true;
      continue;
    }
    // A secret that does not open (another key) keeps its ref: get reports why.
    if (auto secret = backend.get(it->first)) {
      std::string masked = mask_secret(*secret);
      OPENSSL_cleanse(secret->data(), secret->size());
      if (masked != it->second.masked) {
        it->second.masked = std::move(masked);
        index_changed = true;
      }
    }
    ++it;
  }
  // Written before any secret is removed: a kill in between leaves only unlisted secrets, which
  // the next opening clears.
  if (index_changed) (void)save_index(meta_path, refs);
  for (const auto& id : stored) {
    if (!refs.contains(id)) (void)backend.remove(id);
  }
}

}  // namespace zelk::credentials
