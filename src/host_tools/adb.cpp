/*
 * Runs adb as a child process and turns its device listing into records. The listing goes through
 * run_adb, which applies the deadline and the output limits, and its captured text then goes to
 * parse_adb_devices, which starts no process and works on any text. Nothing is kept between calls.
 */
#include "host_tools/adb.h"

#include <chrono>

#include "platform/child_process.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::host_tools {
namespace {

// adb runs as long as it needs (a screencap of a large screen takes a while); the bound
// only keeps a wedged adb from holding a turn forever.
constexpr auto kAdbDeadline = std::chrono::minutes(5);
// A full-resolution PNG screencap is a few megabytes.
constexpr std::uint64_t kAdbOutputLimit = 128ull * 1024 * 1024;
constexpr std::uint64_t kAdbErrorLimit = 64 * 1024;

}  // namespace

std::vector<AdbDevice> parse_adb_devices(std::string_view output) {
  const std::string text = text::decode_utf8_lossy(output);
  std::vector<AdbDevice> devices;
  std::string_view rest = text;
  bool header = true;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline empties the rest, which ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (header) {
      header = false;
      continue;
    }
    line = text::trim_whitespace(line);
    if (line.empty() || line.starts_with('*')) continue;
    const auto words = text::split_ascii_words(line);
    if (words.size() < 2) continue;
    // "R5 device model:M1 device:b0" gives id "R5", state "device", model "M1" and name "b0";
    // without the last word the name would be "M1". The words are views into the local decoded
    // text, so each is copied.
    AdbDevice device{std::string(words[0]), std::string(words[1]), {}, {}};
    std::string device_word;
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (words[i].starts_with("device:")) device_word = words[i].substr(7);
      if (words[i].starts_with("model:")) device.model = words[i].substr(6);
    }
    device.name = device_word.empty() ? device.model : device_word;
    devices.push_back(std::move(device));
  }
  return devices;
}

std::optional<AdbOutput> run_adb(const std::vector<std::string>& args,
                                 const runtime::CancellationToken* cancel) {
  platform::ChildSpec spec{"adb", args};
  auto run = platform::run_child(spec, {kAdbOutputLimit, kAdbErrorLimit},
                                 std::chrono::steady_clock::now() + kAdbDeadline, cancel);
  if (!run) return std::nullopt;
  AdbOutput output;
  // A child that did not finish by itself gets no exit code, though what it wrote is still handed
  // back.
  output.exit_code = run->end == platform::ChildEnd::Finished ? run->exit_code : std::nullopt;
  output.out = std::move(run->out);
  output.err = std::move(run->err);
  return output;
}

std::vector<AdbDevice> list_adb_devices_output(const runtime::CancellationToken* cancel) {
  auto output = run_adb({"devices", "-l"}, cancel);
  // An absent exit code also compares unequal to 0, so a run cut short gives no devices rather
  // than part of a list.
  if (!output || output->exit_code != 0) return {};
  return parse_adb_devices(output->out);
}

}  // namespace zelk::host_tools
