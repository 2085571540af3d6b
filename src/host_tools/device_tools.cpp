/*
 * Runs the Android tools by calling adb and wrapping what it gives in compact JSON. Opening and
 * capturing share one way to pick a device: the serial from the arguments, else a default from the
 * current adb list, which is read afresh on each call. A capture is taken into memory first and
 * then stored under the app data folder, so the reply carries a path and a size, not the image.
 */
#include "host_tools/device_tools.h"

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "host_tools/adb.h"
#include "json/text_parser.h"
#include "runtime/files.h"
#include "text/utf8.h"

namespace zelk::host_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Captures in the same second get "-2", "-3", ... rather than replacing each other.
constexpr int kMaxShotsPerSecond = 1000;

Json device_row(const AdbDevice& device) {
  return {{"id", device.id},
          {"platform", "android"},
          {"state", device.state},
          {"name", device.name},
          {"model", device.model}};
}

// `id` decides whenever it is there, whatever it holds; `serial` only when it is not.
std::optional<std::string> serial_argument(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("id");
  if (it == args.end()) it = args.find("serial");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  // Trimming comes before the empty test, so an id of blanks counts as none and the callers fall
  // back to default_device.
  std::string serial(text::trim_whitespace(it->get_ref<const std::string&>()));
  if (serial.empty()) return std::nullopt;
  return serial;
}

// The first ready device, else the first one listed.
std::string default_device(const std::vector<AdbDevice>& devices) {
  // "device" is adb's own word for a connected, ready device; others are "offline" or
  // "unauthorized".
  for (const auto& device : devices) {
    if (device.state == "device") return device.id;
  }
  // The list must not be empty, since front() on an empty vector is undefined; both callers return
  // before this when it is.
  return devices.front().id;
}

// The failure is an ordinary reply value, not a std::unexpected, so host_tool_outcome still counts
// the tool result as successful and the model must read `ok`.
Json failure(std::string_view code, std::string message) {
  return {{"ok", false}, {"error", code}, {"message", std::move(message)}};
}

// An empty list is still `ok` true with a count of 0; only the note changes.
HostToolReply device_list(const runtime::CancellationToken* cancel) {
  const auto devices = list_adb_devices_output(cancel);
  Json rows = Json::array();
  for (const auto& device : devices) rows.push_back(device_row(device));
  const char* note = devices.empty()
                         ? "No adb devices. Install Android platform-tools, then start an emulator "
                           "or plug in a USB device (USB debugging on)."
                         : "Use zelk_device_open to focus a device, zelk_device_screenshot for a "
                           "pixel capture.";
  return zelk::json::dump_compact({{"ok", true},
                                   {"count", devices.size()},
                                   {"devices", std::move(rows)},
                                   {"agent_note", note}});
}

HostToolReply device_open(const Json& args, const runtime::CancellationToken* cancel) {
  // Only a run that yields no result ends here. The exit code of start-server is not looked at;
  // the list read below decides whether there is a device.
  if (!run_adb({"start-server"}, cancel)) return adb_not_found_reply();
  const auto serial = serial_argument(args);
  const auto devices = list_adb_devices_output(cancel);
  if (devices.empty()) {
    return zelk::json::dump_compact(failure(
        "not_found", "No adb devices attached. Start an emulator or connect a USB device."));
  }
  const std::string target = serial ? *serial : default_device(devices);
  // The id must match a listed one exactly, though in any state. Nothing is stored on a match, so
  // a later screenshot call needs the id again or gets the default device.
  for (const auto& device : devices) {
    if (device.id != target) continue;
    return zelk::json::dump_compact(
        {{"ok", true},
         {"id", target},
         {"state", "focused"},
         {"agent_note",
          "Device confirmed via adb. Pair with zelk_device_screenshot for captures."}});
  }
  return zelk::json::dump_compact(failure("not_found", "device `" + target + "` not in adb list"));
}

// Writes the capture under a name no other capture holds. None when it cannot be written.
std::optional<fs::path> save_screenshot(const std::string& png) {
  const fs::path dir = runtime::app_data_dir() / "device-shots";
  (void)runtime::create_private_dirs(dir);  // a failure shows in the write below
  // Taken once, before the loop, so every name tried carries the same second and only the number
  // changes.
  const std::string stamp = format_screenshot_stamp(text::now_utc());
  for (int n = 1; n <= kMaxShotsPerSecond; ++n) {
    // The first try has no number: "20250302-130509.png", then "20250302-130509-2.png", up to
    // "-1000".
    const fs::path file =
        dir / (n == 1 ? stamp + ".png" : stamp + "-" + std::to_string(n) + ".png");
    // Creating the file exclusively claims the name and writes it in one step. A separate test for
    // existence would let two captures choose the same name. Mode 0600 keeps the image to its
    // owner.
    auto written = runtime::write_file_exclusive(file, png, 0600);
    if (written) return file;
    // Only a taken name is worth another try; any other error would meet the next name as well.
    if (written.error() != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

HostToolReply device_screenshot(const Json& args, const runtime::CancellationToken* cancel) {
  const auto given = serial_argument(args);
  const auto devices = list_adb_devices_output(cancel);
  if (devices.empty())
    return zelk::json::dump_compact(failure("not_found", "No adb devices attached."));
  const std::string serial = given ? *given : default_device(devices);
  // exec-out hands over the raw bytes, which a PNG needs, as a terminal's line-ending changes
  // would spoil it. A given serial is not compared with the list here, so an unknown one shows up
  // as screencap_failed.
  auto capture = run_adb({"-s", serial, "exec-out", "screencap", "-p"}, cancel);
  if (!capture) return adb_not_found_reply();
  // An exit code of 0 with no output also counts as failure, so no empty file is stored.
  if (capture->exit_code != 0 || capture->out.empty()) {
    return zelk::json::dump_compact(
        failure("screencap_failed",
                "adb screencap failed for `" + serial + "` (state may be offline/unauthorized)"));
  }
  auto file = save_screenshot(capture->out);
  if (!file) {
    return zelk::json::dump_compact(
        failure("write_failed", "could not persist screenshot to app data dir"));
  }
  // The path is decoded lossily because JSON text must be UTF-8; a file name with other bytes
  // appears with replacement characters.
  return zelk::json::dump_compact(
      {{"ok", true},
       {"id", serial},
       {"path", text::decode_utf8_lossy(file->string())},
       {"bytes", capture->out.size()},
       {"agent_note",
        "PNG persisted to path; open it in the Explorer or attach with zelk_file_read."}});
}

}  // namespace

std::string adb_not_found_reply() {
  return zelk::json::dump_compact(
      failure("adb_not_found",
              "adb not found. Install Android platform-tools and add it to PATH, then "
              "connect an emulator or USB device."));
}

std::string format_screenshot_stamp(text::TimePoint time) {
  // "2025-03-02T13:05:09Z" -> "20250302-130509"
  const std::string t = text::format_rfc3339(time, text::FractionDigits::None, text::UtcSuffix::Z);
  // Cuts by fixed position: year at 0, month at 5, day at 8, hour at 11, minute at 14, second at
  // 17. This holds only for a four-digit year, and any change to the format above must change the
  // offsets too.
  return t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2) + "-" + t.substr(11, 2) +
         t.substr(14, 2) + t.substr(17, 2);
}

HostToolReply handle_device_tool(std::string_view name, const Json& args,
                                 const runtime::CancellationToken* cancel) {
  if (name == "zelk_device_list") return device_list(cancel);
  if (name == "zelk_device_open") return device_open(args, cancel);
  if (name == "zelk_device_screenshot") return device_screenshot(args, cancel);
  return std::unexpected("unknown device tool `" + std::string(name) + "`");
}

}  // namespace zelk::host_tools
