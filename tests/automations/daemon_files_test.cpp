/*
 * Checks the daemon's three JSON files: the workspace registry, the fire state and the heartbeat.
 * Each test writes a value, compares the exact text or reads it back, then overwrites the file
 * with damaged text to see how the reader answers. Registry and heartbeat readers return no value
 * for a bad file, while load_fire_state falls back to an empty state. A single bad entry rejects
 * the whole file, so callers don't get partial data.
 */
#include "automations/daemon_files.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "file_fixture.h"
#include "runtime/files.h"
#include "support/temp_folder.h"

namespace zelk::automations {
namespace {

namespace fs = std::filesystem;

using fixture::file_text;
using fixture::put_file;

TEST(DaemonFiles, LieBelowTheConfigFolder) {
  EXPECT_EQ(daemon_state_dir(), runtime::config_home() / "zelk" / "automations");
  // Asking for the path must not create the folder. The check relies on a config home that has no
  // such folder yet.
  EXPECT_FALSE(fs::exists(daemon_state_dir()));
}

TEST(DaemonFiles, RegistryIsWrittenPrettyAndReadBack) {
  testing::TempFolder tmp;
  // The nested folder doesn't exist yet, so write_registry has to create the parent.
  const auto file = tmp.path() / "nested" / "workspaces.json";
  const std::vector<RegisteredWorkspace> list = {{"/work/app", "w1", "2025-03-04T09:15:00.123Z"}};
  ASSERT_TRUE(write_registry(file, list));
  EXPECT_EQ(file_text(file),
            "{\n  \"workspaces\": [\n    {\n      \"root\": \"/work/app\",\n"
            "      \"workspaceID\": \"w1\",\n      \"registeredAt\": \"2025-03-04T09:15:00.123Z\"\n"
            "    }\n  ]\n}");
  EXPECT_EQ(read_registry(file), list);
  ASSERT_TRUE(write_registry(file, {}));
  EXPECT_EQ(file_text(file), "{\n  \"workspaces\": []\n}");
  // No temporary sibling stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(DaemonFiles, BrokenRegistriesReadAsNone) {
  testing::TempFolder tmp;
  const auto file = tmp.path() / "workspaces.json";
  // In order: no workspaces key, an entry without registeredAt, a repeated key, a byte order mark,
  // trailing text, a numeric root, a truncated file and an empty one. Each must give nullopt
  // rather than an empty list, which would look like a valid registry without workspaces.
  const char* broken[] = {
      "{}",
      "{\"workspaces\": [{\"root\": \"/a\", \"workspaceID\": \"w\"}]}",
      "{\"workspaces\": [], \"workspaces\": []}",
      "\xEF\xBB\xBF{\"workspaces\": []}",
      "{\"workspaces\": []} x",
      "{\"workspaces\": [{\"root\": 1, \"workspaceID\": \"w\", \"registeredAt\": \"t\"}]}",
      "{\"workspaces\": [",
      "",
  };
  for (const char* text : broken) {
    put_file(file, text);
    EXPECT_EQ(read_registry(file), std::nullopt) << text;
  }
  EXPECT_EQ(read_registry(tmp.path() / "missing.json"), std::nullopt);
  // Unknown keys are skipped; the array form is a record too.
  put_file(file, "{\"extra\": {\"x\": [1]}, \"workspaces\": [[\"/a\", \"w\", \"t\"]]}\n");
  // The inner array is matched by position: root, workspace id, registration time.
  EXPECT_EQ(read_registry(file), (std::vector<RegisteredWorkspace>{{"/a", "w", "t"}}));
}

TEST(DaemonFiles, FireStateIsSortedAndAllOrNothing) {
  testing::TempFolder tmp;
  const auto file = tmp.path() / "state.json";
  // Keys are given out of order on purpose; the file lists them by key, with C:/b|x before C:/b|y
  // before D:/a|x.
  const LastFired map = {{"D:/a|x", "3"}, {"C:/b|y", "2"}, {"C:/b|x", "1"}};
  ASSERT_TRUE(write_fire_state(file, {map, {}}));
  EXPECT_EQ(file_text(file),
            "{\n  \"lastFired\": {\n    \"C:/b|x\": \"1\",\n    \"C:/b|y\": \"2\",\n"
            "    \"D:/a|x\": \"3\"\n  }\n}");
  EXPECT_EQ(load_fire_state(file).last_fired, map);
  ASSERT_TRUE(write_fire_state(file, {}));
  EXPECT_EQ(file_text(file), "{\n  \"lastFired\": {}\n}");
  put_file(file, "{\"lastFired\": {\"a|x\": \"t\", \"b|y\": 5}}");
  // The number 5 under b|y spoils the whole map, including the good a|x entry. read_fire_state
  // reports the failure, and load_fire_state turns it into an empty state, the same answer as for
  // a missing file.
  EXPECT_FALSE(read_fire_state(file_text(file)));
  EXPECT_EQ(load_fire_state(file), FireState{});
  EXPECT_EQ(load_fire_state(tmp.path() / "missing.json"), FireState{});
  // The cards a tick staged are listed after the map, only when there are any.
  const FireState staged{{{"/w|a", "1"}}, {"id-1", "id-2"}};
  ASSERT_TRUE(write_fire_state(file, staged));
  EXPECT_EQ(file_text(file),
            "{\n  \"lastFired\": {\n    \"/w|a\": \"1\"\n  },\n  \"staged\": [\n    \"id-1\",\n"
            "    \"id-2\"\n  ]\n}");
  EXPECT_EQ(load_fire_state(file), staged);
  // The rule covers the staged list too: one id that isn't a string discards the state.
  put_file(file, "{\"lastFired\": {}, \"staged\": [\"a\", 1]}");
  EXPECT_EQ(load_fire_state(file), FireState{});
}

TEST(DaemonFiles, HeartbeatNumbersMustFitTheirFields) {
  testing::TempFolder tmp;
  const auto file = tmp.path() / "heartbeat.json";
  const Heartbeat beat{42, "zelkd/1", "2025-03-04T09:00:00.000Z", 2, 3};
  ASSERT_TRUE(write_heartbeat(file, beat));
  EXPECT_EQ(read_heartbeat(file), beat);
  // Value-form keys come out sorted, so lastTickAt precedes pid whatever the field order in the
  // struct.
  EXPECT_EQ(heartbeat_to_json_value(beat).dump(),
            R"({"lastTickAt":"2025-03-04T09:00:00.000Z","pid":42,"registeredWorkspaces":2,)"
            R"("runnableAutomations":3,"version":"zelkd/1"})");
  // 4294967296 is 2^32, one more than a 32-bit pid can hold, and must be refused rather than
  // wrapped to 0. The counts refuse -1 and 2.5, and a missing count or a byte order mark also
  // voids the heartbeat.
  const char* broken[] = {
      R"({"pid":4294967296,"version":"v","lastTickAt":"t","registeredWorkspaces":0,"runnableAutomations":0})",
      R"({"pid":1,"version":"v","lastTickAt":"t","registeredWorkspaces":0,"runnableAutomations":-1})",
      R"({"pid":1,"version":"v","lastTickAt":"t","registeredWorkspaces":0,"runnableAutomations":2.5})",
      R"({"pid":1,"version":"v","lastTickAt":"t","registeredWorkspaces":0})",
      "\xEF\xBB\xBF{\"pid\":1,\"version\":\"v\",\"lastTickAt\":\"t\",\"registeredWorkspaces\":0,"
      "\"runnableAutomations\":0}",
  };
  for (const char* text : broken) {
    put_file(file, text);
    EXPECT_EQ(read_heartbeat(file), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace zelk::automations
