/*
 * Maps a tool name from the call arguments to one folder under the application data directory and
 * makes sure an observer-mode marker lies in it. prepare_sidecar trims the name, lets
 * sidecar_folder_name reduce it to a plain path component, creates the folder and only then writes
 * the marker, which needs the folder to exist. Repeating a call succeeds while the marker is there
 * and reports wroteMarker false.
 */
#include "host_tools/sidecars.h"

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "runtime/files.h"
#include "text/rfc3339.h"
#include "text/utf8.h"

namespace zelk::host_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kMarkerFile = "observer-mode.json";

std::string marker_text(const std::string& folder_name) {
  const Json marker = {
      {"created_at", text::format_rfc3339(text::now_utc())},
      {"isolate", true},
      {"note", "zelk observes only. Do not write ~/.cursor or peer tool caches."},
      {"observer_mode", true},
      {"protocol", "zelk.sidecar.observer-mode.v1"},
      {"tool", folder_name},
  };
  return marker.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string sidecar_folder_name(std::string_view tool) {
  std::string name;
  // Starts true, so an empty name also ends as "tool".
  bool only_dots = true;
  // Going by code points gives one underscore per character, however many bytes it has: "my
  // tool/é" becomes "my_tool__".
  for (char32_t c : text::to_code_points(tool)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '.';
    name.push_back(keep ? static_cast<char>(c) : '_');
    if (c != '.') only_dots = false;
  }
  // "." and ".." would name the sidecar root or its parent.
  if (only_dots) return "tool";
  return name;
}

std::expected<std::string, std::string> prepare_sidecar(const Json& args) {
  const auto given = zelk::json::arg_string_any(args, {"tool", "name"});
  const std::string tool = given ? std::string(text::trim_whitespace(*given)) : std::string();
  // A name of nothing but whitespace counts as missing.
  if (tool.empty()) return std::unexpected(std::string("tool required"));
  const std::string folder_name = sidecar_folder_name(tool);

  const fs::path folder = runtime::app_data_dir() / "sidecars" / folder_name;
  if (auto made = runtime::create_private_dirs(folder); !made)
    return std::unexpected("create " + folder.string() + ": " + made.error());

  // Whatever is at the marker's name already (even a folder) stays untouched; two calls at
  // once write it once between them.
  const fs::path marker = folder / kMarkerFile;
  bool wrote_marker = false;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present. If the status
  // cannot be read, the write is tried and its own error is reported.
  if (!fs::exists(fs::symlink_status(marker, ec))) {
    auto written = runtime::write_file_exclusive(marker, marker_text(folder_name));
    if (written) {
      wrote_marker = true;
    } else if (written.error() != EEXIST) {
      return std::unexpected("write " + marker.string() + ": " +
                             runtime::os_error_text(written.error()));
    }
  }

  const Json reply = {
      {"ok", true},
      {"path", text::decode_utf8_lossy(folder.string())},
      {"observer_mode", true},
      {"isolate", true},
      {"state_under_zelk_sidecars", true},
      {"wroteMarker", wrote_marker},
      {"sanitized", folder_name != tool},
      {"stateRoot", "%APPDATA%/zelk/sidecars"},
      {"platformNote",
       "macOS roots sidecars at ~/.zelk/sidecars/<tool>; Windows roots at "
       "%APPDATA%\\zelk\\sidecars\\<tool>. Both mean zelk-owned state; the `path` field is the "
       "literal directory."},
  };
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zelk::host_tools
