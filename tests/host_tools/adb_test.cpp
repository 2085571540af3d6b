// Reading `adb devices -l` and running adb.
#include "host_tools/adb.h"

#include <gtest/gtest.h>

#include "fake_adb.h"

namespace zelk::host_tools {
namespace {

using testing::FakeAdb;
using testing::NoAdb;

// Compares the four fields by hand. In the expected values below the order is id, state, name,
// model: the name comes from "device:" and the model from "model:".
bool operator_eq(const AdbDevice& a, const AdbDevice& b) {
  return a.id == b.id && a.state == b.state && a.name == b.name && a.model == b.model;
}

TEST(AdbDevices, ParsesTheListing) {
  // Six lines follow the header, and three of them are devices. The daemon notice, the line with a
  // single word and the blank line give nothing. The others vary the line end (CRLF or LF) and the
  // separators (spaces, a tab, leading blanks).
  const std::string output =
      "List of devices attached\r\n"
      "* daemon not running; starting now at tcp:5037\n"
      "emulator-5554 device product:sdk model:Pixel_7 device:emu64 transport_id:1\r\n"
      "R58M123 unauthorized usb:1-1 transport_id:2\n"
      "lonely\n"
      "\n"
      "   X1\toffline  model:A model:B  device: \n";
  const auto devices = parse_adb_devices(output);
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_TRUE(operator_eq(devices[0], {"emulator-5554", "device", "emu64", "Pixel_7"}));
  // "usb:" and "transport_id:" fill no field, so name and model stay empty.
  EXPECT_TRUE(operator_eq(devices[1], {"R58M123", "unauthorized", "", ""}));
  // The last "model:" counts; an empty "device:" falls back to the model.
  EXPECT_TRUE(operator_eq(devices[2], {"X1", "offline", "B", "B"}));
  EXPECT_TRUE(parse_adb_devices("emulator-5554 device\n").empty())
      << "the first line is the header";
}

TEST(AdbDevices, ListsThroughAdbAndHidesItsFailures) {
  {
    // Each fake has a block of its own, so the first is destroyed before the next is made.
    FakeAdb adb("List of devices attached\nemulator-5554 device model:P\n");
    ASSERT_EQ(list_adb_devices_output().size(), 1u);
    EXPECT_EQ(adb.calls(), std::vector<std::string>{"devices -l"});
  }
  {
    // The listing itself is well formed, so the empty result comes from the failed run and not
    // from the parser.
    FakeAdb failing("List of devices attached\nemulator-5554 device\n", "", 1);
    EXPECT_TRUE(list_adb_devices_output().empty());
  }
  NoAdb none;
  EXPECT_TRUE(list_adb_devices_output().empty());
  // Where the list hides a missing adb, run_adb reports it as an error.
  EXPECT_FALSE(run_adb({"version"}));
}

TEST(AdbDevices, RunKeepsBinaryOutputWhole) {
  FakeAdb adb("List of devices attached\n", "S1");
  auto shot = run_adb({"-s", "S1", "exec-out", "screencap", "-p"});
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->exit_code, 0);
  EXPECT_EQ(shot->out, testing::kFakePng);
  // The fake was given "S1", so "S2" fails. A run that ends with exit code 1 is still a value,
  // carrying the code and the error text.
  auto failed = run_adb({"-s", "S2", "exec-out", "screencap", "-p"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_code, 1);
  EXPECT_EQ(failed->err, "error: device offline\n");
}

}  // namespace
}  // namespace zelk::host_tools
