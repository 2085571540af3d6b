/*
 * A capture is flattened into a numbered node list and kept in one process-wide slot, from which
 * searches and inspections are answered. snapshot_foreground_ui_tree has to run first, as it
 * stores the nodes under a state id, and lookups succeed only for the id stored last. Every
 * successful capture replaces the slot, the polls of wait_for_ui_element included, so older ids
 * then give unknown_state. The platform's capture is passed in as a function.
 */
#include "ui_tree/snapshot.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "text/lower_case.h"
#include "text/utf8.h"

namespace zelk::ui_tree {
namespace {

using Json = nlohmann::json;

// The mutex guards the id and the nodes together, so a reader never sees the id of one capture
// with the nodes of another.
struct CacheSlot {
  std::mutex mutex;
  std::optional<std::string> state_id;
  std::vector<UiElementNode> nodes;
};

CacheSlot& cache() {
  static CacheSlot slot;
  return slot;
}

// Visits a parent before its children and returns whether a depth or node limit left something
// out. If the root has children A and B, and A has a child C, the refs are @e1 for the root, @e2
// for A, @e3 for C and @e4 for B.
bool walk_element(const UiElement& element, std::uint32_t depth,
                  std::vector<UiElementNode>& nodes) {
  if (depth > kMaxDepth || nodes.size() >= kMaxNodes) return true;
  // Fetched before the node is added because the node records their number, which is therefore at
  // most kMaxChildren.
  auto children = element.children(kMaxChildren);
  nodes.push_back(UiElementNode{"@e" + std::to_string(nodes.size() + 1), element.role(),
                                element.name(), "", children.size(), depth});
  bool truncated = false;
  for (const auto& child : children) {
    if (nodes.size() >= kMaxNodes) {
      truncated = true;
      break;
    }
    // The recursive call stands left of the ||; the other way round, one truncated child would
    // stop its later siblings from being walked.
    truncated = walk_element(*child, depth + 1, nodes) || truncated;
  }
  return truncated;
}

Json failure_object(const CaptureFailure& failure) {
  return Json{{"error", failure.error}, {"note", failure.note}, {"ok", false}};
}

Json unknown_state(const std::string& state_id, std::string_view tool) {
  return Json{
      {"error", "unknown_state"},
      {"note", "Call zelk_ui_observe for this window first; refs do not survive a re-capture."},
      {"ok", false},
      {"stateId", state_id},
      {"tool", tool}};
}

// Trimmed and lower-cased; none when nothing is left.
std::optional<std::string> filter_text(const std::optional<std::string>& given) {
  if (!given) return std::nullopt;
  std::string lowered = text::lower_case_full(text::trim_whitespace(*given));
  // Blank text counts as no filter, so it restricts nothing.
  if (lowered.empty()) return std::nullopt;
  return lowered;
}

// The needle must already be lower-cased. An empty one would match every node, so callers test for
// that first.
bool names_contain(const UiElementNode& node, const std::string& needle) {
  return text::lower_case_full(node.name).find(needle) != std::string::npos ||
         text::lower_case_full(node.value).find(needle) != std::string::npos;
}

}  // namespace

WalkResult walk_ui_tree(const UiElement& root) {
  WalkResult result;
  result.truncated = walk_element(root, 0, result.nodes);
  return result;
}

std::string new_state_id(std::string_view prefix) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return std::string(prefix) + std::to_string(ms);
}

Json ui_element_to_json(const UiElementNode& node) {
  return Json{{"childCount", node.child_count},
              {"depth", node.depth},
              {"name", node.name},
              {"ref", node.ref},
              {"role", node.role},
              {"value", node.value}};
}

Json snapshot_foreground_ui_tree(const std::string& state_id, const UiCapture& capture) {
  auto walked = capture();
  // A failed capture returns before the slot is touched, so the previous snapshot can still be
  // searched.
  if (!walked) return failure_object(walked.error());
  {
    auto& slot = cache();
    // Taken only after the capture has finished, so a slow application does not block lookups. The
    // nodes are copied because the JSON below is built from `walked` without the lock.
    std::lock_guard lock(slot.mutex);
    slot.state_id = state_id;
    slot.nodes = walked->nodes;
  }
  Json nodes = Json::array();
  for (const auto& node : walked->nodes) nodes.push_back(ui_element_to_json(node));
  const std::size_t count = walked->nodes.size();
  return Json{
      {"count", count},      {"limits", Json{{"maxDepth", kMaxDepth}, {"maxNodes", kMaxNodes}}},
      {"nodeCount", count},  {"nodes", std::move(nodes)},
      {"ok", true},          {"platformNote", kPlatformNote},
      {"stateId", state_id}, {"truncated", walked->truncated}};
}

std::optional<UiSnapshot> lookup_cached_ui_snapshot(std::string_view state_id) {
  auto& slot = cache();
  std::lock_guard lock(slot.mutex);
  if (!slot.state_id || *slot.state_id != text::trim_whitespace(state_id)) return std::nullopt;
  // Returns a copy, which lets callers go through the nodes without the lock while another capture
  // replaces the slot.
  return UiSnapshot{*slot.state_id, slot.nodes, std::string(kPlatformNote), false};
}

// Both filters must match, each as a part of the text in any letter case: the role "button" finds
// "push button". Without filters every node is returned. The reply shows the filters as applied,
// trimmed and lower-cased.
Json search_ui_elements(const std::string& state_id, const std::optional<std::string>& text,
                        const std::optional<std::string>& role) {
  auto snapshot = lookup_cached_ui_snapshot(state_id);
  if (!snapshot) return unknown_state(state_id, "zelk_ui_search");
  const auto text_filter = filter_text(text);
  const auto role_filter = filter_text(role);
  Json matches = Json::array();
  for (const auto& node : snapshot->nodes) {
    if (text_filter && !names_contain(node, *text_filter)) continue;
    if (role_filter && text::lower_case_full(node.role).find(*role_filter) == std::string::npos) {
      continue;
    }
    matches.push_back(ui_element_to_json(node));
  }
  // Both keys are written; a json object keeps its keys sorted.
  const Json filters{{"role", role_filter ? Json(*role_filter) : Json(nullptr)},
                     {"text", text_filter ? Json(*text_filter) : Json(nullptr)}};
  return Json{{"count", matches.size()},
              {"filters", filters},
              {"matches", std::move(matches)},
              {"ok", true},
              {"stateId", snapshot->state_id}};
}

Json inspect_ui_element(const std::string& state_id, const std::string& ref) {
  auto snapshot = lookup_cached_ui_snapshot(state_id);
  if (!snapshot) return unknown_state(state_id, "zelk_ui_inspect");
  const std::string_view wanted = text::trim_whitespace(ref);
  for (const auto& node : snapshot->nodes) {
    // The ref must match exactly after trimming: " @e3 " finds @e3, "@E3" does not.
    if (node.ref == wanted) {
      return Json{
          {"node", ui_element_to_json(node)}, {"ok", true}, {"stateId", snapshot->state_id}};
    }
  }
  return Json{{"error", "unknown_ref"},
              {"note", "This ref is not part of the cached snapshot."},
              {"ok", false},
              {"ref", ref},
              {"stateId", state_id},
              {"tool", "zelk_ui_inspect"}};
}

Json wait_for_ui_element(const std::string& text, bool gone, std::uint64_t timeout_ms,
                         const UiCapture& capture) {
  // A timeout of 0 becomes 200 ms and one of 60000 becomes 10000 ms.
  timeout_ms = std::clamp<std::uint64_t>(timeout_ms, 200, 10000);
  // The steady clock keeps the wait's length independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const std::string needle = text::lower_case_full(text::trim_whitespace(text));
  bool matched = false;
  std::string last_state_id;
  for (;;) {
    const std::string state_id = new_state_id("st-wait-");
    const Json result = snapshot_foreground_ui_tree(state_id, capture);
    std::optional<UiSnapshot> snapshot;
    // Another capture may have replaced the shared slot in the meantime; looking it up by id then
    // gives none, not the other capture's nodes.
    if (result.value("ok", false) == true) snapshot = lookup_cached_ui_snapshot(state_id);
    last_state_id = snapshot ? snapshot->state_id : "";
    bool found = false;
    if (snapshot && !needle.empty()) {
      for (const auto& node : snapshot->nodes) {
        if (names_contain(node, needle)) {
          found = true;
          break;
        }
      }
    }
    // Ends the wait when the text is present and `gone` is false, or absent and `gone` is true.
    if (found != gone) {
      matched = true;
      break;
    }
    // Checked after the search, so at least one capture is made. With 200 ms and instant captures
    // the polls fall at about 0, 120 and 240 ms, so the call can outlast its timeout by a pause
    // and a capture.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  // A timeout still answers with "ok" true; callers tell the outcome from "matched" or "timedOut".
  return Json{{"gone", gone},
              {"matched", matched},
              {"ok", true},
              {"platformNote",
               "Each poll captures a fresh snapshot, so refs from an earlier poll are stale by "
               "the time this returns."},
              {"stateId", last_state_id},
              {"text", text},
              {"timedOut", !matched}};
}

}  // namespace zelk::ui_tree
