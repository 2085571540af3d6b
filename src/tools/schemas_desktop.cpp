// Desktop computer use: window roots, audit receipts and the element tools of a captured
// state. Status, observe, screenshot, click, type and key have no schema of their own.
#include "tools/schema_builder.h"
#include "tools/schema_families.h"
#include "tools/windows_texts.h"

namespace zelk::tools::families {

namespace {
constexpr std::string_view kStateId = "State id from a Computer Use snapshot";
}

std::optional<ToolSchema> desktop_tools(ToolName tool) {
  using enum Need;
  switch (tool) {
    case ToolName::UiFindRoots:
      return schema_of({{"kind", kString, Optional,
                         "Optional filter: desktop_window | desktop | all (browser_surface is "
                         "macOS-only)"}});
    case ToolName::UiAudit:
      return schema_of({{"limit", kInteger, Optional, "Max receipts (default 20)"}});
    case ToolName::UiSearch:
      return schema_of({
          {"stateId", kString, Required, kStateId},
          {"text", kString, Optional, "Optional substring match on name/value"},
          {"role", kString, Optional, windows_texts::kUiSearchRole},
      });
    case ToolName::UiInspect:
      return schema_of({
          {"stateId", kString, Required, kStateId},
          {"ref", kString, Required, "Element ref, e.g. @e12"},
      });
    case ToolName::UiWait:
      return schema_of({
          {"text", kString, Required, "Text to wait for"},
          {"gone", kBoolean, Optional, "Wait for it to disappear instead"},
          {"timeout_ms", kInteger, Optional, "Default 3000, clamped to 10000"},
      });
    default:
      return std::nullopt;
  }
}

}  // namespace zelk::tools::families
