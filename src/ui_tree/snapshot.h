#pragma once
// A read-only view of the foreground application: its accessibility tree numbered with short
// refs, the latest capture kept in one process-wide slot under its state id, and the
// questions asked of that slot (search, inspect, wait for a text).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::ui_tree {

inline constexpr std::uint32_t kMaxDepth = 8;
inline constexpr std::size_t kMaxNodes = 1200;
inline constexpr std::size_t kMaxChildren = 1200;

inline constexpr std::string_view kPlatformNote =
    "AT-SPI accessibility snapshot. Refs are valid only against this stateId. Control values "
    "are not captured, so `text` matches names only.";

struct UiElementNode {
  std::string ref;
  std::string role;
  std::string name;
  std::string value;  // always empty: values are never read
  std::uint64_t child_count = 0;
  std::uint32_t depth = 0;
};

struct UiSnapshot {
  std::string state_id;
  std::vector<UiElementNode> nodes;
  std::string platform_note;
  bool truncated = false;
};

// One live element as the walk reads it.
class UiElement {
 public:
  virtual ~UiElement() = default;
  virtual std::string role() const = 0;  // empty when it cannot be read
  virtual std::string name() const = 0;  // empty when it cannot be read
  // The first children, at most `limit`; a failure ends the list where it happened.
  virtual std::vector<std::unique_ptr<UiElement>> children(std::size_t limit) const = 0;
};

struct WalkResult {
  std::vector<UiElementNode> nodes;
  bool truncated = false;
};

// Pre-order, within the depth, node and child limits above.
WalkResult walk_ui_tree(const UiElement& root);

// Why a capture failed: the error code and its note.
struct CaptureFailure {
  std::string error;
  std::string note;
};

// Takes the foreground window's tree now.
using UiCapture = std::function<std::expected<WalkResult, CaptureFailure>()>;

// The foreground application's active window through AT-SPI.
std::expected<WalkResult, CaptureFailure> capture_foreground_atspi();

// The observe result, or the failure object; a success replaces the cached capture.
nlohmann::json snapshot_foreground_ui_tree(const std::string& state_id,
                                           const UiCapture& capture = capture_foreground_atspi);

std::optional<UiSnapshot> lookup_cached_ui_snapshot(std::string_view state_id);

nlohmann::json search_ui_elements(const std::string& state_id,
                                  const std::optional<std::string>& text,
                                  const std::optional<std::string>& role);
nlohmann::json inspect_ui_element(const std::string& state_id, const std::string& ref);
nlohmann::json wait_for_ui_element(const std::string& text, bool gone, std::uint64_t timeout_ms,
                                   const UiCapture& capture = capture_foreground_atspi);

nlohmann::json ui_element_to_json(const UiElementNode& node);

// "st-" and the like followed by the Unix time in milliseconds.
std::string new_state_id(std::string_view prefix);

}  // namespace zelk::ui_tree
