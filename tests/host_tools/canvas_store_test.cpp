// The canvas index file and the Markdown file names: format, order, the cap of 80, and
// files that do not read as an index.
#include "host_tools/canvas_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "runtime/files.h"
#include "support/host_folders.h"

namespace zelk::host_tools {
namespace {

using zelk::testing::read_file_bytes;

namespace fs = std::filesystem;

// The creation time is the same for all documents, so any order seen in the tests comes from
// `updated_at` or from the order of saving. Both optional fields, the conversation and the file
// path, are left empty.
CanvasDoc doc(const std::string& id, const std::string& updated_at) {
  return {id,         "Title " + id, "body " + id, std::nullopt, "2025-01-01T00:00:00Z",
          updated_at, std::nullopt};
}

// Bypasses save_canvas_index in order to store text that it would not produce. The folder is made
// first because a file stream does not create folders.
void write_index(const std::string& text) {
  fs::create_directories(canvas_dir_path());
  std::ofstream(canvas_dir_path() / "index.json", std::ios::binary) << text;
}

TEST(CanvasStore, LivesInTheApplicationFolder) {
  // XDG_CONFIG_HOME must be set for the test run, as a path cannot be built from a null pointer.
  EXPECT_EQ(canvas_dir_path(), fs::path(std::getenv("XDG_CONFIG_HOME")) / "zelk" / "canvases");
}

TEST(CanvasStore, FileStemFromTitleAndId) {
  // The stem is the cleaned title, a dash and at most eight bytes of the id. A run of other
  // characters becomes one dash, with none left at either end: ": " turns into "-" and ")!"
  // disappears. A title with nothing left becomes "canvas". The cut at 40 comes after that
  // trimming: 39 letters and " b" become 39 letters and a dash, and the joining dash makes it two.
  const struct {
    std::string title;
    std::string id;
    std::string stem;
  } cases[] = {
      {"Q3 Plan: Roll-out (phase 2)!", "1a2b3c4d-0000", "Q3-Plan-Roll-out-phase-2-1a2b3c4d"},
      {"\xc3\x9c"
       "ber",
       "1a2b3c4d-0000", "ber-1a2b3c4d"},
      {"!!! ???", "1a2b3c4d-0000", "canvas-1a2b3c4d"},
      {std::string(60, 'a'), "1a2b3c4d", std::string(40, 'a') + "-1a2b3c4d"},
      {std::string(39, 'a') + " b", "1a2b3c4d", std::string(39, 'a') + "--1a2b3c4d"},
      {"Short", "abc", "Short-abc"},
      // A cut inside a character stops before it.
      {"T", "1234567\xc3\xa9", "T-1234567"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_canvas_id(c.title, c.id), c.stem) << c.title;
}

TEST(CanvasStore, TimestampsHaveWholeSecondsAndZ) {
  const std::string now = now_rfc3339_seconds_z();
  // Twenty is the length of a form like 2025-01-01T00:00:00Z, so fractions of a second or a
  // numeric offset would fail. Stopping here also guards the index 10 below.
  ASSERT_EQ(now.size(), 20u);
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now.back(), 'Z');
}

TEST(CanvasStore, MissingIndexLoadsEmptyAndTheFirstSaveCreatesIt) {
  EXPECT_TRUE(load_canvas_index().empty());
  ASSERT_TRUE(save_canvas_index({}));
  EXPECT_EQ(read_file_bytes(canvas_dir_path() / "index.json"), "[]");
}

TEST(CanvasStore, SaveWritesTheNewestEightyInTheFileFormat) {
  std::vector<CanvasDoc> docs;
  // Saved from the oldest to the newest, so the save has to sort before it cuts; cutting first
  // would keep d0 to d79. Of 85 documents the five oldest, d0 to d4, are dropped. The minutes run
  // up to 84, which is no real time but still sorts correctly as text.
  for (int i = 0; i < 85; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2025-01-01T00:%02d:00Z", i);
    docs.push_back(doc("d" + std::to_string(i), stamp));
  }
  ASSERT_TRUE(save_canvas_index(docs));
  const auto loaded = load_canvas_index();
  ASSERT_EQ(loaded.size(), 80u);
  EXPECT_EQ(loaded.front().id, "d84");
  EXPECT_EQ(loaded.back().id, "d5");

  // A save replaces the whole index: the eighty documents before it are gone. The text is fixed to
  // the byte, with two-space indents, null for empty optional fields and no newline at the end.
  ASSERT_TRUE(save_canvas_index({doc("only", "2025-01-01T00:00:00Z")}));
  EXPECT_EQ(read_file_bytes(canvas_dir_path() / "index.json"),
            "[\n"
            "  {\n"
            "    \"id\": \"only\",\n"
            "    \"title\": \"Title only\",\n"
            "    \"body\": \"body only\",\n"
            "    \"conversation_id\": null,\n"
            "    \"created_at\": \"2025-01-01T00:00:00Z\",\n"
            "    \"updated_at\": \"2025-01-01T00:00:00Z\",\n"
            "    \"file_path\": null\n"
            "  }\n"
            "]");
}

// The sort has to be stable: "b" was given before "a" and stays there, although neither the time
// nor the id would put it first.
TEST(CanvasStore, EqualTimesKeepTheirOrder) {
  ASSERT_TRUE(save_canvas_index({doc("b", "2025-01-01T00:00:00Z"), doc("a", "2025-01-01T00:00:00Z"),
                                 doc("c", "2025-01-02T00:00:00Z")}));
  const auto loaded = load_canvas_index();
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].id, "c");
  EXPECT_EQ(loaded[1].id, "b");
  EXPECT_EQ(loaded[2].id, "a");
}

TEST(CanvasStore, IndexesThatDoNotReadAsAListOfDocumentsLoadEmpty) {
  // The closing brace is left off so that each case can add further keys before closing the
  // object.
  const std::string good = R"({"id":"x","title":"t","body":"b","created_at":"c","updated_at":"u")";
  const struct {
    std::string text;
    std::size_t docs;
  } cases[] = {
      {"[" + good + "}]", 1},
      {"[" + good + ",\"conversation_id\":\"c1\",\"file_path\":null,\"pinned\":true}]", 1},
      {R"([{"id":"x","title":"t","created_at":"c","updated_at":"u"}])", 0},  // no body
      {R"([{"id":"x","title":"t","body":1,"created_at":"c","updated_at":"u"}])", 0},
      {"[" + good + ",\"file_path\":7}]", 0},
      {"[" + good + ",\"id\":\"y\"}]", 0},  // a key twice
      {"{}", 0},
      {"[", 0},
      {"", 0},
  };
  // Each pass overwrites the index file, so no case sees the text of the one before.
  for (const auto& c : cases) {
    write_index(c.text);
    EXPECT_EQ(load_canvas_index().size(), c.docs) << c.text;
  }
  // A key the record does not know is gone after the next save.
  write_index("[" + good + ",\"pinned\":true}]");
  // Loading keeps the known fields alone, so saving what was loaded writes the record without
  // "pinned".
  ASSERT_TRUE(save_canvas_index(load_canvas_index()));
  EXPECT_EQ(read_file_bytes(canvas_dir_path() / "index.json").find("pinned"), std::string::npos);
}

}  // namespace
}  // namespace zelk::host_tools
