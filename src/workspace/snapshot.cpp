/*
 * Writes a workspace as snapshot text and reads it back, with validate_workspace guarding both
 * directions. The writer validates first and then builds the envelope, so a malformed workspace
 * yields an error and no text. The reader checks the size, parses, accepts an envelope or a bare
 * record, repairs what it can and validates last, so a returned workspace meets the same rules as
 * a written one. The tree walks are recursive and report the first fault they meet.
 */
#include "workspace/snapshot.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "text/base64.h"
#include "text/utf8.h"
#include "workspace/record_codec.h"

namespace zelk::workspace {

namespace {

// Shared by writer and reader, so both directions report the limit in the same words, with 4194304
// as the number.
std::string byte_limit_error() {
  return "workspace snapshot exceeds " + std::to_string(kSnapshotByteLimit) + " byte limit";
}

// Findings of one walk over the whole tree. The same object goes down through the recursion, so an
// id repeated in a distant branch is still caught.
struct TreeCheck {
  std::unordered_set<Uuid> pane_ids;
  std::unordered_set<Uuid> surface_ids;
  std::unordered_set<Uuid> leaf_ids;
  std::size_t maximized = 0;
};

std::optional<std::string> check_panes(const std::vector<Pane>& panes, TreeCheck& c) {
  for (const auto& pane : panes) {
    const std::string id = pane.id.to_string();
    if (!c.pane_ids.insert(pane.id).second) return "duplicate pane id: " + id;
    // NaN compares false against both bounds, so the range tests alone would let it through. Both
    // 0.0 and 1.0 are accepted.
    if (!std::isfinite(pane.split_ratio) || pane.split_ratio < 0.0 || pane.split_ratio > 1.0) {
      return "invalid split ratio for pane " + id;
    }
    if (!pane.is_leaf()) {
      if (pane.maximized) ++c.maximized;
      if (!pane.split_direction) return "container pane " + id + " has no split direction";
      if (!pane.surfaces.empty() || pane.active_surface) {
        return "container pane " + id + " owns surfaces";
      }
    } else {
      if (pane.split_direction) return "leaf pane " + id + " has a split direction";
      // Containers are left out, so an active pane that names a container is refused later just
      // like an unknown id.
      c.leaf_ids.insert(pane.id);
      if (pane.maximized) ++c.maximized;
    }
    // The active surface must belong to this very pane; one that exists elsewhere in the tree does
    // not count.
    if (pane.active_surface) {
      bool own = false;
      for (const auto& s : pane.surfaces) own = own || s.id == *pane.active_surface;
      if (!own) return "pane " + id + " active surface does not exist";
    }
    for (const auto& s : pane.surfaces) {
      if (!c.surface_ids.insert(s.id).second) return "duplicate surface id: " + s.id.to_string();
    }
    if (auto err = check_panes(pane.children, c)) return err;
  }
  return std::nullopt;
}

// Reader repairs: directions that match the shape of each node, children first.
void repair_directions(std::vector<Pane>& panes) {
  for (auto& pane : panes) {
    repair_directions(pane.children);
    if (pane.is_leaf()) {
      pane.split_direction.reset();
    } else if (!pane.split_direction) {
      // Only the direction is mended here. A container that owns surfaces stays as it is and fails
      // validation afterwards.
      pane.split_direction = SplitDirection::Horizontal;
    }
  }
}

// Gives terminal surfaces without a state the default one, started in the project path if there is
// one, then tests each scrollback by decoding it.
void repair_terminals(std::vector<Pane>& panes, const std::optional<std::string>& project_path) {
  for (auto& pane : panes) {
    for (auto& surface : pane.surfaces) {
      if (surface.surface_type == SurfaceType::Terminal && !surface.terminal) {
        surface.terminal = default_terminal_surface_state();
        surface.terminal->cwd = project_path;
      }
      // Tests the state, not the surface type, so a terminal state carried by another kind of
      // surface is checked too.
      if (!surface.terminal) continue;
      auto& state = *surface.terminal;
      // A corrupted scrollback must not cost the user the workspace: drop the bytes and
      // mark the terminal instead.
      if (!text::base64_decode(state.scrollback_base64)) {
        state.scrollback_base64.clear();
        state.scrollback_truncated = true;
        state.status = TerminalLifecycleStatus::Failed;
        state.error = std::string(kCorruptedScrollbackError);
      }
    }
    repair_terminals(pane.children, project_path);
  }
}

}  // namespace

std::expected<void, std::string> validate_workspace(const Workspace& w) {
  if (text::trim_whitespace(w.name).empty()) {
    return std::unexpected("workspace name cannot be empty");
  }
  // The limits are inclusive: 256 panes pass and 257 are refused.
  auto counts = count_panes_and_surfaces(w.panes);
  if (counts.panes > kPaneLimit) {
    return std::unexpected("workspace exceeds " + std::to_string(kPaneLimit) + " pane limit");
  }
  if (counts.surfaces > kSurfaceLimit) {
    return std::unexpected("workspace exceeds " + std::to_string(kSurfaceLimit) + " surface limit");
  }
  // A deeper tree would be written fine but refused by the reader's nesting limit, and the
  // workspace lost at the next start.
  if (pane_tree_depth(w.panes) > kPaneDepthLimit) {
    return std::unexpected("workspace split tree exceeds " + std::to_string(kPaneDepthLimit) +
                           " level depth limit");
  }
  // The depth check above has already bounded how far check_panes can recurse.
  TreeCheck c;
  if (auto err = check_panes(w.panes, c)) return std::unexpected(std::move(*err));
  if (w.active_pane && !c.leaf_ids.contains(*w.active_pane)) {
    return std::unexpected("workspace active pane does not exist");
  }
  if (c.maximized > 1) return std::unexpected("workspace has more than one maximized pane");
  return {};
}

std::expected<std::string, std::string> write_workspace_snapshot_json(const Workspace& w) {
  if (auto ok = validate_workspace(w); !ok) return std::unexpected(std::move(ok.error()));
  std::string out;
  out.reserve(4096);
  bool first = true;
  // The envelope is written by hand so the workspace need not be copied into it.
  auto key = [&](std::string_view k) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out += k;
    out += "\":";
  };
  out.push_back('{');
  key("schema");
  out += '"';
  out += kSnapshotSchema;
  out += '"';
  key("schema_version");
  out += std::to_string(kSnapshotSchemaVersion);
  key("created_at");
  out += '"';
  out += format_timestamp(text::now_utc());
  out += '"';
  key("workspace");
  write_workspace_record(out, w);
  out.push_back('}');
  // The size is known only once the whole text is built. A text of exactly the limit passes,
  // matching the reader's test.
  if (out.size() > kSnapshotByteLimit) return std::unexpected(byte_limit_error());
  return out;
}

std::expected<Workspace, std::string> read_workspace_snapshot_json(std::string_view text) {
  // The limit is checked before anything is parsed, so an oversized text costs nothing.
  if (text.size() > kSnapshotByteLimit) return std::unexpected(byte_limit_error());
  auto value = parse_json_value(text);
  if (!value) return std::unexpected(std::move(value.error()));

  Workspace w;
  // The schema_version key alone marks an envelope. An object without it, even one with a schema
  // key, is read as a bare workspace, and so is any value that is not an object.
  if (value->is_object() && value->contains("schema_version")) {
    auto envelope = read_workspace_snapshot_record(*value);
    if (!envelope) return std::unexpected(std::move(envelope.error()));
    if (envelope->schema != kSnapshotSchema) {
      return std::unexpected("unsupported workspace snapshot schema: " + envelope->schema);
    }
    if (envelope->schema_version != kSnapshotSchemaVersion) {
      return std::unexpected("unsupported workspace snapshot version: " +
                             std::to_string(envelope->schema_version));
    }
    w = std::move(envelope->workspace);
  } else {
    auto bare = read_workspace_record(*value);
    if (!bare) return std::unexpected(std::move(bare.error()));
    w = std::move(*bare);
  }

  repair_directions(w.panes);
  // An active pane that is not a leaf moves to the first leaf, or is cleared if there are none:
  // with leaves A and B, an active C becomes A. An unset active pane stays unset.
  if (w.active_pane) {
    auto leaves = collect_leaf_ids(w.panes);
    if (std::find(leaves.begin(), leaves.end(), *w.active_pane) == leaves.end()) {
      w.active_pane = leaves.empty() ? std::nullopt : std::optional<Uuid>(leaves.front());
    }
  }
  repair_terminals(w.panes, w.project_path);

  // Repairs leave duplicate ids, bad split ratios, exceeded limits and several maximized panes
  // alone, so such input is refused here.
  if (auto ok = validate_workspace(w); !ok) return std::unexpected(std::move(ok.error()));
  return w;
}

std::string encode_base64(std::string_view bytes) {
  return text::base64_encode(bytes);
}

// Unlike the scrollback repair, which needs only success or failure, this hands the fault's text
// to the caller.
std::expected<std::string, std::string> decode_base64(std::string_view text) {
  return text::base64_decode_detailed(text);
}

}  // namespace zelk::workspace
