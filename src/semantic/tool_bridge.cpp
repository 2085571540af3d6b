/*
 * Recognises a tool output that is really a request for a semantic command, runs the command and
 * puts its hits into short text. The envelope is parsed, its arguments are stripped of a root the
 * path policy refuses, the turn's root fills the gap, and the search or related command gets the
 * result. Output without the marker passes through, and parse and command errors come back as the
 * failure text.
 */
#include "semantic/tool_bridge.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <nlohmann/json.hpp>

#include "core/service.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "semantic/handlers.h"
#include "semantic/tokens.h"
#include "services/path_policy.h"
#include "text/utf8.h"

namespace zelk::semantic {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxListedHits = 30;
// Must cover every key the root lookups accept, here and in resolve_semantic_root; a key missing
// from this list would survive the drop and still choose the root.
constexpr std::array<std::string_view, 4> kRootKeys = {"workspace_root", "workspaceRoot", "root",
                                                       "path"};

// ASCII is settled by the first two tests, so the plain space counts as printable, while other
// space separators, such as U+00A0, are escaped.
bool is_unprintable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return true;
  if (c < 0x80) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// The text between double quotes with quotes, backslashes and unprintable characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = 0;
    const char32_t c = decode_char_at(text, at, next);
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (is_unprintable(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(text.substr(at, next - at));
        }
    }
    at = next;
  }
  return out + "\"";
}

std::string text_or_unknown(const Json& row, std::string_view key) {
  const Json* value = json::member(row, key);
  return value && value->is_string() ? value->get<std::string>() : "?";
}

// Tolerates incomplete rows: a missing or non-numeric score shows as 0.00, a missing line as 0 and
// a missing text as "?", so one odd row doesn't fail the list.
std::string hit_line(const Json& row) {
  const Json* score = json::member(row, "score");
  const double shown = score && score->is_number() ? score->get<double>() : 0.0;
  const std::uint64_t line = json::value_as_u64(json::member(row, "line")).value_or(0);
  return fmt::format("- [{:.2f}] {} `{}` @ {}:{}", shown, text_or_unknown(row, "kind"),
                     text_or_unknown(row, "name"), text_or_unknown(row, "file"), line);
}

std::string render_hits(const Json& result) {
  const Json* hits = json::member(result, "hits");
  if (hits && hits->is_array() && !hits->empty()) {
    // The heading gives the full number while the list stops at 30: 45 hits read "semantic 45
    // hit(s):" followed by 30 lines.
    std::string out = fmt::format("semantic {} hit(s):", hits->size());
    const std::size_t shown = std::min(hits->size(), kMaxListedHits);
    for (std::size_t i = 0; i < shown; ++i) {
      out += '\n';
      out += hit_line((*hits)[i]);
    }
    return out;
  }
  const Json* asked = json::member(result, "query");
  // The text asked for is looked up under "query", then "name"; if it isn't a string, the message
  // ends in empty quotes.
  if (!asked) asked = json::member(result, "name");
  const std::string text = asked && asked->is_string() ? asked->get<std::string>() : "";
  return "semantic: no hits for " + debug_quoted(text);
}

// The model may name a root of its own only under the workspace roots; any other is dropped
// so the turn's root takes its place.
void drop_roots_outside_workspaces(core::CoreService& core, Json& args) {
  if (!args.is_object()) return;
  const auto named =
      json::arg_string_any(args, {"workspace_root", "workspaceRoot", "root", "path"});
  if (!named) return;
  const auto allowed =
      core.services().path_policy().resolve_allowed_path(*named, services::PathCheckMode::Strict);
  if (allowed) return;
  // All four keys go, not just the one that was read, since the command's own lookup would
  // otherwise pick up another.
  for (const auto key : kRootKeys) args.erase(std::string(key));
}

}  // namespace

std::expected<std::string, std::string> handle_semantic_tool_call(core::CoreService& core,
                                                                  SemanticRuntime& runtime,
                                                                  std::string_view output) {
  const std::string_view trimmed = text::trim_whitespace(output);
  // A cheap text test before parsing: ordinary output needn't be JSON and mustn't fail as such.
  // Once the marker text occurs, output that doesn't parse is an error.
  if (trimmed.find(kSemanticMarker) == std::string_view::npos) return std::string(output);
  auto parsed = json::parse_text(trimmed);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  const Json& envelope = *parsed;
  const Json* marker = json::member(envelope, kSemanticMarker);
  // Text that merely mentions the marker, or sets it to anything but true, is returned as it came,
  // untrimmed.
  if (!marker || !marker->is_boolean() || !marker->get<bool>()) return std::string(output);

  const Json* given = json::member(envelope, "args");
  Json args = given ? *given : Json::object();
  // Must come before the turn's root is filled in: a refused workspace_root still in place would
  // keep the turn's root out.
  drop_roots_outside_workspaces(core, args);
  const Json* root = json::member(envelope, "workspace_root");
  if (root && root->is_string()) {
    // Null arguments become an object so that they can hold the root; arrays and other non-objects
    // go on to the command without one.
    if (args.is_null()) args = Json::object();
    if (args.is_object() && !args.contains("workspace_root") && !args.contains("workspaceRoot")) {
      args["workspace_root"] = *root;
    }
  }

  const Json* tool = json::member(envelope, "tool");
  // Only the exact related name selects that command; a missing, non-string or other tool name
  // runs the search.
  const bool related = tool && tool->is_string() && *tool == "zelk_semantic_related";
  auto result = related ? run_semantic_related(core, runtime, args)
                        : run_semantic_search(core, runtime, args);
  if (!result) return std::unexpected(result.error().text);
  return render_hits(*result);
}

}  // namespace zelk::semantic
