// The browser surface tools. Navigate, snapshot, run, click, type, eval and the task-space
// tools have no schema of their own.
#include "tools/schema_builder.h"
#include "tools/schema_families.h"

namespace zelk::tools::families {

namespace {
// Shared by the readiness and console tools; the tab and cookie tools word their surface_id
// differently.
constexpr std::string_view kOptionalSurface = "Optional browser surface id";
}

// Builds the schema anew for a matching case. A result without a value makes
// tool_parameters_schema go on to the next family table.
std::optional<ToolSchema> browser_tools(ToolName tool) {
  using enum Need;
  switch (tool) {
    // An empty schema is still an answer: the optional holds a value, so the lookup stops here and
    // these tools are not offered with the generic parameters.
    case ToolName::BrowserScreenshot:
    case ToolName::BrowserTabs:
    case ToolName::BrowserUrlGet:
      return no_parameters();
    case ToolName::BrowserFill:
      return schema_of({
          {"selector", kString, Required, "CSS selector or fresh element ref"},
          {"text", kString, Required, "Replacement text"},
      });
    // The required list stays an empty array. For the four parameters with nullopt, schema_of
    // leaves the "description" key out, so url_contains becomes just {"type": "string"}.
    case ToolName::BrowserWait:
      return schema_of({
          {"selector", kString, Optional, "Optional CSS selector or fresh element ref"},
          {"url_contains", kString, Optional, std::nullopt},
          {"text_contains", kString, Optional, std::nullopt},
          {"load_state", kString, Optional, std::nullopt},
          {"timeout_ms", kInteger, Optional, std::nullopt},
      });
    case ToolName::BrowserFindRole:
      return schema_of({
          {"role", kString, Required, "Semantic role, e.g. button, link, textbox, checkbox"},
          {"name", kString, Optional, "Optional accessible name to match"},
          {"exact", kBoolean, Optional, "Require exact name match (default false)"},
      });
    case ToolName::BrowserFindLabel:
      return schema_of({{"label", kString, Required, "Label text bound to the input"}});
    case ToolName::BrowserFindPlaceholder:
      return schema_of({{"placeholder", kString, Required, "Placeholder text"}});
    case ToolName::BrowserFindTestid:
      return schema_of({{"testid", kString, Required, "data-testid value"}});
    case ToolName::BrowserReady:
      return schema_of({{"surface_id", kString, Optional, kOptionalSurface}});
    case ToolName::BrowserConsole:
      return schema_of({
          {"surface_id", kString, Optional, kOptionalSurface},
          {"limit", kInteger, Optional, "Max messages (default 50)"},
      });
    // The id is required here, while the readiness and console tools let it be left out.
    case ToolName::BrowserTabSwitch:
    case ToolName::BrowserTabClose:
      return schema_of(
          {{"surface_id", kString, Required, "Browser surface/tab id from zelk_browser_tabs"}});
    case ToolName::BrowserCookies:
      return schema_of({
          {"surface_id", kString, Optional, "Browser surface id; omit for default"},
          {"url", kString, Optional, "Filter cookies by URL"},
      });
    case ToolName::BrowserCookiesSet:
      return schema_of({
          {"url", kString, Required, "Cookie URL scope"},
          {"name", kString, Required, "Cookie name"},
          {"value", kString, Required, "Cookie value"},
      });
    // Only the description tells the model that a call without url covers all cookies, so that
    // wording matters.
    case ToolName::BrowserCookiesClear:
      return schema_of(
          {{"url", kString, Optional, "Clear cookies matching URL scope; omit for all"}});
    // Reached by tools of other families and by browser tools without a schema. A new browser tool
    // needs a case above, or it ends up with the generic parameters.
    default:
      return std::nullopt;
  }
}

}  // namespace zelk::tools::families
