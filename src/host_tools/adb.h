#pragma once
// The Android Debug Bridge as a child program found on PATH: the attached devices, and a
// run of `adb` with any arguments.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::host_tools {

struct AdbDevice {
  std::string id;     // the serial
  std::string state;  // "device", "offline", "unauthorized", ...
  std::string name;   // the "device:" word, else the "model:" word
  std::string model;
};

struct AdbOutput {
  std::optional<int> exit_code;  // none when a signal ended it
  std::string out;               // raw bytes: a screencap is binary
  std::string err;
};

// The records of `adb devices -l` output: the header line skipped, then one per line with
// at least a serial and a state, lines starting with "*" (server start notes) left out.
std::vector<AdbDevice> parse_adb_devices(std::string_view output);

// `adb devices -l`; every failure of adb, a missing adb among them, gives no devices.
std::vector<AdbDevice> list_adb_devices_output();

// Runs adb with exactly these arguments and standard input from /dev/null. None when adb
// cannot be started.
std::optional<AdbOutput> run_adb(const std::vector<std::string>& args);

}  // namespace zelk::host_tools
