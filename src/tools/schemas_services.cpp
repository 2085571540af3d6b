// Official speech and music, documentation lookup, canvases, devices, launching applications
// and sidecar folders. Web search and image generation have no schema here: web search keeps
// the generic parameters, and the catalogue builds the image entry itself.
#include <string>

#include "tools/schema_builder.h"
#include "tools/schema_families.h"
#include "tools/service_texts.h"
#include "tools/windows_texts.h"

namespace zelk::tools::families {

namespace {

// "Optional " and the speech voices joined by " | ".
std::string voice_text() {
  // With the present three voices the result is "Optional news_anchor | calm_narrator |
  // bright_host". The flag keeps the separator away from the first voice, and a voice added to
  // kSpeechVoices shows up here without further change.
  std::string out = "Optional ";
  bool first = true;
  for (std::string_view voice : service_texts::kSpeechVoices) {
    if (!first) out += " | ";
    out += voice;
    first = false;
  }
  return out;
}

}  // namespace

std::optional<ToolSchema> service_tools(ToolName tool) {
  using enum Need;
  namespace wt = windows_texts;
  switch (tool) {
    // The braces give the local string a scope of its own; without them the later case labels
    // would jump past its initialization, which C++ does not allow.
    case ToolName::GenerateSpeech: {
      // Param holds only a view of the description, so the string must live until schema_of has
      // copied it into the JSON value.
      const std::string voice = voice_text();
      return schema_of({
          {"prompt", kString, Required, "Script to read in broadcast diction"},
          {"voice", kString, Optional, voice},
      });
    }
    // The renderable lengths stand in the text alone; the schema accepts an integer such as 45 and
    // leaves the snapping to the tool.
    case ToolName::GenerateMusic:
      return schema_of({
          {"prompt", kString, Required, "What the one-liner should be about"},
          {"seconds", kInteger, Optional,
           "Requested length; snapped to a renderable one (10 | 30 | 60 | 90 | 110)"},
      });
    case ToolName::DocsQuery:
      return schema_of({
          {"topic", kString, Required, "Framework, tool, or API name to look up"},
          {"source", kString, Optional, wt::kDocsQuerySource},
      });
    case ToolName::CanvasList:
    case ToolName::DeviceList:
      return no_parameters();
    case ToolName::CanvasRead:
      return schema_of({{"id", kString, Optional,
                         "Canvas id (from zelk_canvas_list); omit for the most recent"}});
    // The presence of id decides between updating and creating, and content is required in both
    // cases, so the required list is just "content".
    case ToolName::CanvasUpsert:
      return schema_of({
          {"id", kString, Optional, "Canvas id to update; omit to create"},
          {"title", kString, Optional, "Canvas title"},
          {"content", kString, Required, "Markdown body"},
      });
    case ToolName::DeviceOpen:
      return schema_of({
          {"id", kString, Optional, "Device id (adb serial)"},
          {"platform", kString, Optional, wt::kDeviceOpenPlatform},
      });
    case ToolName::DeviceScreenshot:
      return schema_of({{"id", kString, Optional, "Device id; omit for the active one"}});
    case ToolName::AppOpen:
      return schema_of({
          {"name", kString, Optional, wt::kAppOpenName},
          {"bundle_id", kString, Optional, wt::kAppOpenBundleId},
      });
    case ToolName::SidecarPrepare:
      return schema_of(
          {{"tool", kString, Required, "Sidecar tool name, e.g. cursor or claudecode"}});
    // Web search and image generation come out here as well, without a schema from this table.
    default:
      return std::nullopt;
  }
}

}  // namespace zelk::tools::families
