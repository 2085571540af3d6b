#pragma once
// The Android Debug Bridge as a child program found on PATH: the attached devices, and a
// run of `adb` with any arguments.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cancellation.h"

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
std::vector<AdbDevice> list_adb_devices_output(const runtime::CancellationToken* cancel = nullptr);

// Runs adb with exactly these arguments and standard input from /dev/null. None when adb
// cannot be started; `cancel` kills its process group and gives no exit code.
std::optional<AdbOutput> run_adb(const std::vector<std::string>& args,
                                 const runtime::CancellationToken* cancel = nullptr);

}  // namespace zelk::host_tools
