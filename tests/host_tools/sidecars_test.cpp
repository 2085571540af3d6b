// zelk_sidecar_prepare: the folder name, the marker written once, and names that would
// leave the sidecar folder.
#include "host_tools/sidecars.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "runtime/files.h"
#include "support/host_folders.h"

namespace zelk::host_tools {
namespace {

using zelk::testing::read_file_bytes;

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Worked out anew on each call, so it follows whatever app data folder is in force for the running
// test.
fs::path sidecar_root() {
  return runtime::app_data_dir() / "sidecars";
}

// A failure is recorded but does not stop the test; the caller gets a null Json and its own
// comparisons then fail too.
Json prepare(const Json& args) {
  auto reply = prepare_sidecar(args);
  EXPECT_TRUE(reply) << args << ": " << reply.error();
  return reply ? Json::parse(*reply) : Json();
}

// Separators, blanks and non-ASCII characters each become one underscore, counted by character:
// the two accented letters take two bytes each, yet give "_n_". A name that is just "." or ".."
// becomes "tool", while a leading dot in a longer name stays.
TEST(Sidecars, FolderNames) {
  const struct {
    std::string tool;
    std::string folder;
  } cases[] = {
      {"cursor", "cursor"},
      {"My Tool/2", "My_Tool_2"},
      {"my tool/beta.2", "my_tool_beta.2"},
      {"..", "tool"},
      {".", "tool"},
      {".hidden", ".hidden"},
      {"\xc3\x9cn\xc3\xaf", "_n_"},
      {"../../x", ".._.._x"},
      {"a\\b", "a_b"},
  };
  for (const auto& c : cases) EXPECT_EQ(sidecar_folder_name(c.tool), c.folder) << c.tool;
}

TEST(Sidecars, WritesTheMarkerOnce) {
  // Trimming the outer blanks does not count as sanitizing, so the flag stays false.
  const Json first = prepare({{"tool", "  codex  "}});
  const fs::path folder = sidecar_root() / "codex";
  EXPECT_EQ(first["path"], folder.string());
  EXPECT_EQ(first["wroteMarker"], true);
  EXPECT_EQ(first["sanitized"], false);
  EXPECT_EQ(first["ok"], true);
  // stateRoot is a fixed display text; the real folder is the one in path.
  EXPECT_EQ(first["stateRoot"], "%APPDATA%/zelk/sidecars");

  const std::string marker = read_file_bytes(folder / "observer-mode.json");
  const Json parsed = Json::parse(marker);
  EXPECT_EQ(parsed["tool"], "codex");
  EXPECT_EQ(parsed["protocol"], "zelk.sidecar.observer-mode.v1");
  EXPECT_EQ(parsed["note"], "zelk observes only. Do not write ~/.cursor or peer tool caches.");
  EXPECT_TRUE(parsed["created_at"].get<std::string>().ends_with("+00:00"));
  // Together with the next check this pins the file's layout: two-space indent, created_at first
  // and no newline at the end.
  EXPECT_TRUE(marker.starts_with("{\n  \"created_at\": "));
  EXPECT_FALSE(marker.ends_with("\n"));

  // The second call finds the marker and must leave it byte for byte as it was, including its
  // creation time.
  const Json second = prepare({{"name", "codex"}});
  EXPECT_EQ(second["wroteMarker"], false);
  EXPECT_EQ(read_file_bytes(folder / "observer-mode.json"), marker);
}

TEST(Sidecars, ToolNameLookup) {
  EXPECT_EQ(prepare({{"name", "gemini"}})["path"], (sidecar_root() / "gemini").string());
  // A tool that is not a string is passed over in favour of name. The marker is already there from
  // the call above, hence false.
  EXPECT_EQ(prepare({{"tool", 42}, {"name", "gemini"}})["wroteMarker"], false);
  const Json renamed = prepare({{"tool", "my tool/beta.2"}});
  EXPECT_EQ(renamed["sanitized"], true);
  EXPECT_TRUE(fs::is_regular_file(sidecar_root() / "my_tool_beta.2" / "observer-mode.json"));
  // A blank string differs from a wrong type: it is refused at once, without falling back to name.
  for (const Json& args : {Json{{"tool", "   "}, {"name", "gemini"}}, Json::object(), Json(5)}) {
    auto refused = prepare_sidecar(args);
    ASSERT_FALSE(refused) << args;
    EXPECT_EQ(refused.error(), "tool required");
  }
}

TEST(Sidecars, NamesThatWouldClimbOutStayInsideTheSidecarFolder) {
  const fs::path app = runtime::app_data_dir();
  for (const char* tool : {"../../x", "..", "/etc", "a/../../b"}) prepare({{"tool", tool}});
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(sidecar_root())) {
    folders.insert(entry.path().filename().string());
  }
  // The exact set shows that each name became a single folder directly below the root, with ".."
  // stored as "tool".
  EXPECT_EQ(folders, (std::set<std::string>{".._.._x", "tool", "_etc", "a_.._.._b"}));
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(app))
    top.insert(entry.path().filename().string());
  EXPECT_EQ(top, std::set<std::string>{"sidecars"});
  // Joined unchanged to the sidecar root, "../../x" would resolve to this path beside the app data
  // folder.
  EXPECT_FALSE(fs::exists(app.parent_path() / "x"));
}

TEST(Sidecars, AnythingAtTheMarkerNameCountsAsWritten) {
  // A directory sits where the marker file would go. It must be neither replaced nor treated as an
  // error.
  fs::create_directories(sidecar_root() / "cursor" / "observer-mode.json");
  EXPECT_EQ(prepare({{"tool", "cursor"}})["wroteMarker"], false);
  EXPECT_TRUE(fs::is_directory(sidecar_root() / "cursor" / "observer-mode.json"));
}

// Exactly one of the eight calls may report that it wrote the marker. Testing for the file and
// then writing it in separate steps could let two threads both claim it.
TEST(Sidecars, ConcurrentCallsWriteTheMarkerOnce) {
  std::atomic<int> wrote{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto reply = prepare_sidecar({{"tool", "race"}});
      if (reply && Json::parse(*reply)["wroteMarker"] == true) ++wrote;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrote.load(), 1);
}

TEST(Sidecars, FolderThatCannotBeCreated) {
  // The parent must exist, or the stream below could not create the file that blocks the sidecar
  // root.
  fs::create_directories(runtime::app_data_dir());
  std::ofstream(sidecar_root()) << "a file in the way";
  auto failed = prepare_sidecar({{"tool", "cursor"}});
  ASSERT_FALSE(failed);
  // With a regular file as its parent, the folder cannot be made, and the system reports ENOTDIR,
  // which is 20 on Linux.
  EXPECT_EQ(failed.error(),
            "create " + (sidecar_root() / "cursor").string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace zelk::host_tools
