/*
 * Keeps the mesh peers by id, along with an index from capability word to peer ids. Registration
 * is where the two are brought into step: it removes the peer's old index entries, adds the new
 * ones and then stores the peer. A capability search goes the other way, from the index to the
 * peer map. Lookups hand out copies, so a caller's peer does not follow later changes. No function
 * here takes a lock, so callers sharing a registry must hold theirs.
 */
#include <algorithm>

#include "mesh/engine.h"
#include "text/utf8.h"

namespace zelk::mesh {
namespace {

// Text of nothing but whitespace counts as empty too.
bool is_empty_text(std::string_view text) {
  return text::trim_whitespace(text).empty();
}

MeshError registry_error(std::string message) {
  return {MeshErrorKind::Registry, std::move(message)};
}

// Drops `id` from each of `capabilities`' lists, and lists left empty.
void unindex_peer(MeshRegistry& registry, const std::string& id,
                  const std::vector<std::string>& capabilities) {
  for (const auto& capability : capabilities) {
    auto it = registry.capability_index.find(capability);
    if (it == registry.capability_index.end()) continue;
    std::erase(it->second, id);
    // Erasing through the iterator is fine because the next round looks up afresh. If a capability
    // is listed twice, the second pass finds either no list or one without the id.
    if (it->second.empty()) registry.capability_index.erase(it);
  }
}

}  // namespace

MeshPeer new_mesh_peer(std::string id, std::string name, std::string role,
                       std::vector<std::string> capabilities) {
  // One clock reading serves both times, so a new peer starts with them equal.
  const Time now = text::now_utc();
  return MeshPeer{std::move(id),
                  std::move(name),
                  std::move(role),
                  std::move(capabilities),
                  std::nullopt,
                  true,
                  now,
                  now};
}

MeshResult<void> register_mesh_peer(MeshRegistry& registry, MeshPeer peer) {
  // The checks come before any change, so a rejected peer leaves the registry as it was.
  if (is_empty_text(peer.id)) return std::unexpected(registry_error("peer id cannot be empty"));
  if (is_empty_text(peer.name)) return std::unexpected(registry_error("peer name cannot be empty"));
  if (is_empty_text(peer.role)) return std::unexpected(registry_error("peer role cannot be empty"));

  const Time now = text::now_utc();
  peer.last_seen_at = now;
  // A time within the first second of the epoch, such as the default Time{}, means "not set" and
  // becomes now; any other registered_at is kept as given.
  if (std::chrono::floor<std::chrono::seconds>(peer.registered_at.time_since_epoch()).count() ==
      0) {
    peer.registered_at = now;
  }
  // The old entries must go before the peer is overwritten, since only the stored peer knows them.
  // If "builder" registers again with just "edit", it leaves the "implement" and "verify" lists
  // and moves to the end of "edit".
  if (auto old = registry.peers.find(peer.id); old != registry.peers.end()) {
    unindex_peer(registry, peer.id, old->second.capabilities);
  }
  for (const auto& capability : peer.capabilities) {
    auto& ids = registry.capability_index[capability];
    // Keeps the id single in the list when the peer names the same capability twice.
    if (std::find(ids.begin(), ids.end(), peer.id) == ids.end()) ids.push_back(peer.id);
  }
  // The key needs its own copy, because peer is moved from in the same call.
  const std::string id = peer.id;
  registry.peers.insert_or_assign(id, std::move(peer));
  return {};
}

MeshRegistry create_local_mesh() {
  MeshRegistry registry;
  (void)register_mesh_peer(
      registry, new_mesh_peer("planner", "Planner", "planning", {"plan", "decompose", "context"}));
  (void)register_mesh_peer(
      registry, new_mesh_peer("builder", "Builder", "building", {"implement", "edit", "verify"}));
  (void)register_mesh_peer(
      registry, new_mesh_peer("reviewer", "Reviewer", "review", {"review", "test", "risk"}));
  return registry;
}

std::optional<MeshPeer> get_mesh_peer(const MeshRegistry& registry, std::string_view id) {
  auto it = registry.peers.find(std::string(id));
  if (it == registry.peers.end()) return std::nullopt;
  return it->second;
}

std::vector<MeshPeer> list_mesh_peers(const MeshRegistry& registry) {
  std::vector<MeshPeer> peers;
  peers.reserve(registry.peers.size());
  for (const auto& [id, peer] : registry.peers) peers.push_back(peer);
  // The map has no fixed order, so sorting by name gives a steady listing. Names compare byte by
  // byte, so "Zed" comes before "adam"; peers with equal names stay in map order.
  std::stable_sort(peers.begin(), peers.end(),
                   [](const MeshPeer& a, const MeshPeer& b) { return a.name < b.name; });
  return peers;
}

// Unlike list_mesh_peers, this follows the map's own order, which callers must not rely on.
std::vector<MeshPeerSummary> summarize_mesh_peers(const MeshRegistry& registry) {
  std::vector<MeshPeerSummary> out;
  for (const auto& [id, peer] : registry.peers) {
    out.push_back({peer.id, peer.name, peer.role, peer.online});
  }
  return out;
}

// The word must match exactly, case included. Offline peers remain indexed and are skipped here,
// so an empty answer can also mean that no peer with the capability is online.
std::vector<MeshPeer> find_mesh_peers_by_capability(const MeshRegistry& registry,
                                                    std::string_view capability) {
  std::vector<MeshPeer> out;
  auto it = registry.capability_index.find(std::string(capability));
  if (it == registry.capability_index.end()) return out;
  for (const auto& id : it->second) {
    auto peer = registry.peers.find(id);
    if (peer != registry.peers.end() && peer->second.online) out.push_back(peer->second);
  }
  return out;
}

}  // namespace zelk::mesh
