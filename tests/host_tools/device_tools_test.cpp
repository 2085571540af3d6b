// The Android device tools against a fake adb on PATH.
#include "host_tools/device_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "fake_adb.h"
#include "runtime/files.h"
#include "support/host_folders.h"

namespace zelk::host_tools {
namespace {

using zelk::testing::read_file_bytes;

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::FakeAdb;
using testing::NoAdb;

// The offline device stands first, so a tool that took the first row rather than the first ready
// device would answer OFF1 where the tests expect the emulator.
constexpr std::string_view kListing =
    "List of devices attached\n"
    "OFF1 offline model:Old\n"
    "emulator-5554 device product:sdk model:Pixel_7 device:emu64 transport_id:1\n";

// Runs one tool and parses its reply. A reply without a value fails the test, but the helper then
// goes on with a null Json, since dereferencing it would be undefined behaviour.
Json device_tool(std::string_view name, const Json& args = Json::object()) {
  auto reply = handle_device_tool(name, args);
  EXPECT_TRUE(reply) << name;
  return reply ? Json::parse(*reply) : Json();
}

fs::path shots_dir() {
  return runtime::app_data_dir() / "device-shots";
}

TEST(DeviceTools, ListPassesTheRowsOn) {
  FakeAdb adb{std::string(kListing)};
  const Json listed = device_tool("zelk_device_list");
  EXPECT_EQ(listed["ok"], true);
  // The offline device is counted too; listing does not filter by state.
  EXPECT_EQ(listed["count"], 2);
  // The name comes from the row's device field, emu64, and not from its product or model.
  EXPECT_EQ(listed["devices"][1], (Json{{"id", "emulator-5554"},
                                        {"platform", "android"},
                                        {"state", "device"},
                                        {"name", "emu64"},
                                        {"model", "Pixel_7"}}));
  EXPECT_EQ(listed["agent_note"],
            "Use zelk_device_open to focus a device, zelk_device_screenshot for a pixel capture.");
}

TEST(DeviceTools, OpenConfirmsTheReadyDeviceOrTheOneAskedFor) {
  FakeAdb adb{std::string(kListing)};
  const Json opened = device_tool("zelk_device_open");
  EXPECT_EQ(opened,
            (Json{{"ok", true},
                  {"id", "emulator-5554"},
                  {"state", "focused"},
                  {"agent_note",
                   "Device confirmed via adb. Pair with zelk_device_screenshot for captures."}}));
  // The adb server is started before anything else is asked of it.
  EXPECT_EQ(adb.calls().front(), "start-server");
  // The id is trimmed before it is looked up, and a device asked for by name is accepted even when
  // it is offline.
  EXPECT_EQ(device_tool("zelk_device_open", {{"id", "  OFF1 "}})["id"], "OFF1");
  // A blank or non-text id counts as none, and then `serial` is not read either.
  EXPECT_EQ(device_tool("zelk_device_open", {{"id", "   "}, {"serial", "OFF1"}})["id"], "emulator-5554");
  EXPECT_EQ(device_tool("zelk_device_open", {{"id", 5}, {"serial", "OFF1"}})["id"], "emulator-5554");
  // With no id key at all, serial takes its place.
  EXPECT_EQ(device_tool("zelk_device_open", {{"serial", "OFF1"}})["id"], "OFF1");
  EXPECT_EQ(
      device_tool("zelk_device_open", {{"id", "x"}}),
      (Json{{"ok", false}, {"error", "not_found"}, {"message", "device `x` not in adb list"}}));
}

TEST(DeviceTools, ScreenshotSavesTheCaptureUnderAUniqueName) {
  // The second argument is the serial whose capture succeeds; a capture from another serial fails,
  // which the failure test below relies on.
  FakeAdb adb{std::string(kListing), "emulator-5554"};
  std::set<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    const Json shot = device_tool("zelk_device_screenshot");
    ASSERT_EQ(shot["ok"], true) << shot;
    EXPECT_EQ(shot["id"], "emulator-5554");
    EXPECT_EQ(shot["bytes"], testing::kFakePng.size());
    EXPECT_EQ(shot["agent_note"],
              "PNG persisted to path; open it in the Explorer or attach with zelk_file_read.");
    const fs::path path = shot["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), shots_dir());
    EXPECT_EQ(read_file_bytes(path), testing::kFakePng);
    paths.insert(path.string());
  }
  // Three captures, most likely within one second: three files all the same.
  EXPECT_EQ(paths.size(), 3u);
  // The serial found in the list is passed to adb explicitly, so the capture cannot come from
  // another attached device.
  EXPECT_EQ(adb.calls().back(), "-s emulator-5554 exec-out screencap -p");
}

TEST(DeviceTools, ConcurrentScreenshotsNeverShareAFile) {
  FakeAdb adb{std::string(kListing), "emulator-5554"};
  // One slot for each thread, made before the threads start. The vector does not grow afterwards,
  // so each thread writes its own string without a lock.
  std::vector<std::string> paths(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    threads.emplace_back([&, i] {
      auto reply = handle_device_tool("zelk_device_screenshot", Json::object());
      // An error reply has no path and leaves the slot empty. Two such slots would fall together
      // in the set below and fail the size check.
      if (reply) paths[i] = Json::parse(*reply).value("path", "");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
  // The folder itself is counted as well, so a leftover temporary file would show up as a ninth
  // entry. This needs a folder that holds no captures from earlier tests. Comparing the bytes
  // catches a file that two threads wrote into or that was left half written.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(shots_dir())) {
    ++files;
    EXPECT_EQ(read_file_bytes(entry.path()), testing::kFakePng);
  }
  EXPECT_EQ(files, paths.size());
}

TEST(DeviceTools, ScreenshotFailures) {
  {
    // Each block gives the fake adb its own lifetime, so one setup is gone before the next begins.
    FakeAdb adb{std::string(kListing), "emulator-5554"};
    // A given serial is not checked against the list; adb's failure names it.
    EXPECT_EQ(
        device_tool("zelk_device_screenshot", {{"id", "OFF1"}}),
        (Json{{"ok", false},
              {"error", "screencap_failed"},
              {"message", "adb screencap failed for `OFF1` (state may be offline/unauthorized)"}}));
  }
  {
    // Only an offline device: it is used, and its capture fails.
    FakeAdb adb("List of devices attached\nOFF1 offline\n", "emulator-5554");
    EXPECT_EQ(device_tool("zelk_device_screenshot")["message"],
              "adb screencap failed for `OFF1` (state may be offline/unauthorized)");
  }
  {
    FakeAdb adb{std::string(kListing), "emulator-5554"};
    // The application folder cannot be written: a file stands where the folder should be.
    fs::create_directories(runtime::app_data_dir());
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the tool needs a folder of the same name.
    std::ofstream(shots_dir()) << "in the way";
    EXPECT_EQ(device_tool("zelk_device_screenshot"),
              (Json{{"ok", false},
                    {"error", "write_failed"},
                    {"message", "could not persist screenshot to app data dir"}}));
  }
}

TEST(DeviceTools, NoDevicesAndNoAdb) {
  {
    // The header alone, followed by a blank line, must not be read as a device row.
    FakeAdb adb("List of devices attached\n\n");
    const Json listed = device_tool("zelk_device_list");
    EXPECT_EQ(listed["count"], 0);
    EXPECT_EQ(listed["devices"], Json::array());
    EXPECT_EQ(listed["agent_note"],
              "No adb devices. Install Android platform-tools, then start an emulator or plug in "
              "a USB device (USB debugging on).");
    EXPECT_EQ(device_tool("zelk_device_open")["message"],
              "No adb devices attached. Start an emulator or connect a USB device.");
    EXPECT_EQ(device_tool("zelk_device_screenshot")["message"], "No adb devices attached.");
  }
  NoAdb none;
  // Without adb the list still answers with a count of 0 instead of an error. Opening a device
  // names the missing program, while a screenshot gives the general not_found.
  EXPECT_EQ(device_tool("zelk_device_list")["count"], 0);
  EXPECT_EQ(device_tool("zelk_device_open"),
            (Json{{"ok", false},
                  {"error", "adb_not_found"},
                  {"message",
                   "adb not found. Install Android platform-tools and add it to PATH, then connect "
                   "an emulator or USB device."}}));
  EXPECT_EQ(device_tool("zelk_device_screenshot")["error"], "not_found");
  // An unknown name comes back on the error side of the result, unlike the device failures above,
  // which are ordinary replies with ok set to false. That is why device_tool is not used here.
  const auto unknown = handle_device_tool("zelk_device_reboot", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown device tool `zelk_device_reboot`");
}

TEST(DeviceTools, StampIsUtcDateAndTime) {
  auto t = text::parse_rfc3339("2025-03-02T13:05:09.999Z");
  ASSERT_TRUE(t);
  // Fractions of a second are cut and not rounded: 09.999 seconds gives 09.
  EXPECT_EQ(format_screenshot_stamp(*t), "20250302-130509");
}

}  // namespace
}  // namespace zelk::host_tools
