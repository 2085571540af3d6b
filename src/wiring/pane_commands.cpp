// The pane layout commands: arguments read in the table's order, the first missing one
// answered before anything changes, then one pane operation of the core service.
#include <nlohmann/json.hpp>

#include "core/pane_ops.h"
#include "protocol/arg_reader.h"
#include "wiring/handlers.h"
#include "workspace/split_tree.h"

namespace zelk::wiring {
namespace {

// The step pane_resize takes when the request has no delta.
constexpr double kDefaultResizeDelta = 0.05;

// A missing argument is recorded in the reader and not returned, so the text may be used only
// after in.ok() has been checked.
std::string read_workspace(protocol::ArgReader& in) {
  return in.text({"workspace", "handle"}, "workspace required");
}
std::string read_pane(protocol::ArgReader& in) {
  return in.text({"pane"}, "pane required");
}

// Turns a result without a value into an answer: success becomes JSON null, and an error passes
// through unchanged.
Answer done(const protocol::Result<void>& result) {
  if (!result) return std::unexpected(result.error());
  return nullptr;
}

}  // namespace

Answer pane_swap(WiringService& s, const nlohmann::json& args) {
  protocol::ArgReader in(args);
  const auto workspace = read_workspace(in);
  // The names in a list are alternative spellings of one argument; the message uses the first.
  const auto a = in.text({"pane_a", "paneA", "a"}, "pane_a required");
  const auto b = in.text({"pane_b", "paneB", "b"}, "pane_b required");
  if (!in.ok()) return std::unexpected(in.error());
  return done(core::swap_panes(*s.core, workspace, a, b));
}

Answer pane_move(WiringService& s, const nlohmann::json& args) {
  protocol::ArgReader in(args);
  const auto workspace = read_workspace(in);
  const auto pane = read_pane(in);
  // Read last, so a request lacking both the pane and the target hears about the pane.
  const auto target =
      in.text({"target_parent", "targetParent", "target"}, "target_parent required");
  if (!in.ok()) return std::unexpected(in.error());
  return done(core::move_pane(*s.core, workspace, pane, target));
}

Answer pane_focus(WiringService& s, const nlohmann::json& args) {
  protocol::ArgReader in(args);
  const auto workspace = read_workspace(in);
  const auto pane = read_pane(in);
  if (!in.ok()) return std::unexpected(in.error());
  return done(core::focus_pane(*s.core, workspace, pane));
}

Answer pane_resize(WiringService& s, const nlohmann::json& args) {
  protocol::ArgReader in(args);
  const auto workspace = read_workspace(in);
  const auto pane = read_pane(in);
  if (!in.ok()) return std::unexpected(in.error());
  // Optional, so it is read after the check for required arguments. The value goes to the core as
  // given; no range is applied here.
  const double delta = in.optional_f64({"delta"}).value_or(kDefaultResizeDelta);
  return done(core::resize_pane(*s.core, workspace, pane, delta));
}

Answer pane_resize_absolute(WiringService& s, const nlohmann::json& args) {
  protocol::ArgReader in(args);
  const auto workspace = read_workspace(in);
  const auto pane = read_pane(in);
  const auto ratio = in.optional_f64({"ratio"});
  // The reader has no complaint about an absent optional, so the error is set by hand. Testing
  // in.ok() first keeps an earlier error: with both pane and ratio missing, the answer is still
  // "pane required". The dereference of ratio below relies on this line.
  if (in.ok() && !ratio) in.fail(protocol::Error::invalid_argument("ratio required"));
  if (!in.ok()) return std::unexpected(in.error());
  return done(core::set_pane_split_ratio(*s.core, workspace, pane, *ratio));
}

Answer pane_balance(WiringService& s, const nlohmann::json& args) {
  protocol::ArgReader in(args);
  const auto workspace = read_workspace(in);
  if (!in.ok()) return std::unexpected(in.error());
  return done(core::balance_panes(*s.core, workspace));
}

Answer pane_maximize(WiringService& s, const nlohmann::json& args) {
  protocol::ArgReader in(args);
  const auto workspace = read_workspace(in);
  const auto pane = read_pane(in);
  if (!in.ok()) return std::unexpected(in.error());
  // The core's result carries a value here, which becomes the answer, so this command doesn't go
  // through done.
  auto maximized = core::maximize_pane(*s.core, workspace, pane);
  if (!maximized) return std::unexpected(maximized.error());
  return *maximized;
}

Answer pane_focus_direction(WiringService& s, const nlohmann::json& args) {
  protocol::ArgReader in(args);
  const auto workspace = read_workspace(in);
  const auto direction_text = in.text({"direction"}, "direction required");
  if (!in.ok()) return std::unexpected(in.error());
  // A direction that is present but not recognised is answered with the parser's message, before
  // the core is called.
  auto direction = workspace::parse_focus_direction(direction_text);
  if (!direction) return std::unexpected(protocol::Error::invalid_argument(direction.error()));
  auto focused = core::focus_pane_direction(*s.core, workspace, *direction);
  if (!focused) return std::unexpected(focused.error());
  // Two layers: the outer one, checked above, is failure; an empty inner one means the core
  // succeeded but named no pane, which is answered as null and not as an error.
  if (!*focused) return nullptr;
  return **focused;
}

}  // namespace zelk::wiring
