// The canvas host tools over the real store in the test's application folder.
#include "host_tools/canvas_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "host_tools/canvas_store.h"
#include "support/host_folders.h"

namespace zelk::host_tools {
namespace {

using zelk::testing::read_file_bytes;

namespace fs = std::filesystem;
using Json = nlohmann::json;

// For calls that must succeed. An error result fails the expectation and gives a null Json; tests
// that expect an error call handle_canvas_tool themselves.
Json tool(std::string_view name, const Json& args = Json::object()) {
  auto reply = handle_canvas_tool(name, args);
  EXPECT_TRUE(reply) << name << " " << args << ": " << reply.error();
  return reply ? Json::parse(*reply) : Json();
}

// Every file under `root`, as paths relative to it.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders are left out, so an empty folder would not show up in the set.
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

TEST(CanvasTools, UpsertWritesTheMarkdownFileAndTheIndex) {
  // No title is given, so it is taken from the heading "# Plan" without its mark. The file name
  // then joins that title with the first eight characters of the id.
  const Json reply =
      tool("zelk_canvas_upsert", {{"id", "1a2b3c4d-x"}, {"content", "# Plan\n\nSteps."}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["id"], "1a2b3c4d-x");
  EXPECT_EQ(reply["title"], "Plan");
  const fs::path file = canvas_dir_path() / "Plan-1a2b3c4d.md";
  EXPECT_EQ(reply["path"], file.string());
  EXPECT_EQ(read_file_bytes(file), "# Plan\n\nSteps.");
  // Sorted keys, compact.
  EXPECT_EQ(
      *handle_canvas_tool("zelk_canvas_upsert", {{"id", "k"}, {"content", "x"}, {"title", "T"}})
           ->begin(),
      '{');

  const auto index = load_canvas_index();
  // The second upsert, "k", stands in front, so the first canvas is found at index 1.
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[1].id, "1a2b3c4d-x");
  EXPECT_EQ(index[1].file_path, file.string());
  EXPECT_EQ(index[1].conversation_id, std::nullopt);
}

TEST(CanvasTools, TitleComesFromTheArgumentElseTheFirstLineWithText) {
  // A title of blanks counts as none, and a given one is trimmed. Otherwise the first line that
  // has text besides "#" marks and blanks is used; when no line has any, the title is "Canvas".
  // The last case cuts a line of 100 letters to 72.
  const struct {
    Json args;
    std::string title;
  } cases[] = {
      {{{"content", "# Plan\nbody"}}, "Plan"},
      {{{"content", "\n  \n## \n#\n"}}, "Canvas"},
      {{{"content", "first\nsecond"}, {"title", "   "}}, "first"},
      {{{"content", "x"}, {"title", "  Given  "}}, "Given"},
      {{{"content", std::string(100, 'w')}}, std::string(72, 'w')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tool("zelk_canvas_upsert", c.args)["title"], c.title) << c.args;
}

TEST(CanvasTools, UpsertOfAnExistingIdKeepsItsCreationAndMovesItFirst) {
  // Seeds the index with fixed past times, so that a kept creation time and a new update time can
  // be told apart from the present. "old" starts as the older of the two and has to move ahead of
  // "newer".
  ASSERT_TRUE(save_canvas_index({{"old", "Old", "b", std::nullopt, "2020-01-01T00:00:00Z",
                                  "2020-01-01T00:00:00Z", std::nullopt},
                                 {"newer", "Newer", "b", std::nullopt, "2021-01-01T00:00:00Z",
                                  "2021-01-01T00:00:00Z", std::nullopt}}));
  tool("zelk_canvas_upsert", {{"id", "old"}, {"content", "changed"}, {"title", "Renamed"}});
  const auto index = load_canvas_index();
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].id, "old");
  EXPECT_EQ(index[0].created_at, "2020-01-01T00:00:00Z");
  EXPECT_EQ(index[0].title, "Renamed");
  EXPECT_EQ(index[0].body, "changed");
  EXPECT_NE(index[0].updated_at, "2020-01-01T00:00:00Z");
}

TEST(CanvasTools, ListShowsTheTwentyNewestWithPreviews) {
  std::vector<CanvasDoc> docs;
  // The seconds run from 0 to 24, so the twenty newest are c24 down to c5.
  for (int i = 0; i < 25; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2025-01-01T00:00:%02dZ", i);
    docs.push_back({"c" + std::to_string(i), "T", "line one\n\n\tline   two  ", std::nullopt, stamp,
                    stamp, std::nullopt});
  }
  // Gives the newest canvas a body longer than a preview. The newline becomes one space and the
  // text ends at 140 characters: 100 + 1 + 39.
  docs[24].body = std::string(100, 'a') + "\n" + std::string(100, 'b');
  ASSERT_TRUE(save_canvas_index(docs));
  const Json listed = tool("zelk_canvas_list");
  EXPECT_EQ(listed["ok"], true);
  ASSERT_EQ(listed["canvases"].size(), 20u);
  EXPECT_EQ(listed["canvases"][0]["id"], "c24");
  EXPECT_EQ(listed["canvases"][19]["id"], "c5");
  EXPECT_EQ(listed["canvases"][0]["preview"], std::string(100, 'a') + " " + std::string(39, 'b'));
  EXPECT_EQ(listed["canvases"][1]["preview"], "line one line two");
  // The whole object is compared, so a listed canvas carries these four keys and not its body.
  EXPECT_EQ(listed["canvases"][1], (Json{{"id", "c23"},
                                         {"title", "T"},
                                         {"updated_at", "2025-01-01T00:00:23Z"},
                                         {"preview", "line one line two"}}));
}

TEST(CanvasTools, ReadByIdOrTheNewestAndNotFoundAsALiteralReply) {
  // A canvas that is not found is a normal reply, not an error result. It is compared as raw text
  // because its keys stand unsorted, with "ok" before "error"; parsing would hide that. Nothing is
  // stored yet, so asking for the newest finds nothing either.
  EXPECT_EQ(*handle_canvas_tool("zelk_canvas_read", Json::object()),
            R"({"ok":false,"error":"canvas_not_found"})");
  tool("zelk_canvas_upsert", {{"id", "a"}, {"content", "A body"}, {"title", "A"}});
  const Json newest = tool("zelk_canvas_read");
  EXPECT_EQ(newest["id"], "a");
  EXPECT_EQ(newest["content"], "A body");
  EXPECT_EQ(newest["path"], (canvas_dir_path() / "A-a.md").string());
  EXPECT_EQ(tool("zelk_canvas_read", {{"id", "a"}})["title"], "A");
  EXPECT_EQ(*handle_canvas_tool("zelk_canvas_read", {{"id", "zzz"}}),
            R"({"ok":false,"error":"canvas_not_found"})");
}

TEST(CanvasTools, TheEightyFirstCanvasPushesOutTheOldest) {
  std::vector<CanvasDoc> docs;
  for (int i = 0; i < 80; ++i) {
    char stamp[32];
    // Splitting the number into minutes and seconds keeps the times valid beyond 59: 79 becomes
    // 00:01:19.
    std::snprintf(stamp, sizeof stamp, "2025-01-01T00:%02d:%02dZ", i / 60, i % 60);
    docs.push_back({"c" + std::to_string(i), "T", "b", std::nullopt, stamp, stamp, std::nullopt});
  }
  ASSERT_TRUE(save_canvas_index(docs));
  tool("zelk_canvas_upsert", {{"id", "new"}, {"content", "x"}});
  const auto index = load_canvas_index();
  ASSERT_EQ(index.size(), 80u);
  EXPECT_EQ(index.front().id, "new");
  // The new canvas carries the present time and goes first. Of the eighty seeded ones c0 is the
  // oldest and falls out, which leaves c1 last.
  EXPECT_EQ(index.back().id, "c1");
}

TEST(CanvasTools, BadInputWritesNothing) {
  // The parent of the canvas folder, so that the check below also notices a folder created before
  // the input was refused. It needs a start without an application folder.
  const fs::path app = canvas_dir_path().parent_path();
  const auto missing = handle_canvas_tool("zelk_canvas_upsert", {{"title", "t"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing content");

  // Separators of both kinds, the names "." and "..", an absolute path, a letter outside ASCII and
  // an empty id. An empty id is refused, not treated as if none had been given.
  for (const char* id : {"../../x", "..", ".", "a/b", "", "x\\y", "/abs", "\xc3\xa9"}) {
    const auto refused = handle_canvas_tool("zelk_canvas_upsert", {{"id", id}, {"content", "x"}});
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), R"(invalid canvas id: use letters, digits, ".", "_" and "-" only)");
  }
  EXPECT_FALSE(fs::exists(app)) << "nothing may be written for refused input";

  const auto unknown = handle_canvas_tool("zelk_canvas_delete", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown canvas tool `zelk_canvas_delete`");
}

TEST(CanvasTools, PlainIdsStayInTheCanvasFolder) {
  // Dots are allowed inside an id: only exactly "." and ".." are refused. In the file name the id
  // is cut to eight characters, so "v1.2_final-b" becomes "v1.2_fin".
  tool("zelk_canvas_upsert", {{"id", "..x"}, {"content", "a"}, {"title", "T"}});
  tool("zelk_canvas_upsert", {{"id", "v1.2_final-b"}, {"content", "b"}, {"title", "T"}});
  EXPECT_EQ(files_under(canvas_dir_path().parent_path()),
            (std::set<std::string>{"canvases/T-..x.md", "canvases/T-v1.2_fin.md",
                                   "canvases/index.json"}));
}

TEST(CanvasTools, AnUpsertKeepsAnUnreadableIndexAsideInsteadOfDroppingItsCanvases) {
  tool("zelk_canvas_upsert", {{"id", "earlier"}, {"content", "kept"}, {"title", "Old"}});
  // Damaged by hand or by another program: it no longer reads as an index.
  std::string broken = read_file_bytes(canvas_dir_path() / "index.json");
  // Drops the closing bracket, which is enough to make the whole index unreadable.
  broken.pop_back();
  std::ofstream(canvas_dir_path() / "index.json", std::ios::binary | std::ios::trunc) << broken;
  // Loading reports a damaged index as an empty one. Saving on top of that would lose the earlier
  // canvases, which is why the upsert has to move the file aside first.
  EXPECT_TRUE(load_canvas_index().empty());

  tool("zelk_canvas_upsert", {{"id", "new-1"}, {"content", "b"}, {"title", "New"}});
  // Damaged again: each damaged index is kept under a name of its own.
  std::ofstream(canvas_dir_path() / "index.json", std::ios::binary | std::ios::trunc) << "[";
  tool("zelk_canvas_upsert", {{"id", "new-2"}, {"content", "b"}, {"title", "New"}});
  // A readable index is no reason to set anything aside.
  tool("zelk_canvas_upsert", {{"id", "new-3"}, {"content", "b"}, {"title", "New"}});

  std::vector<std::string> asides;
  for (const auto& entry : fs::directory_iterator(canvas_dir_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("index.json.unreadable-")) asides.push_back(name);
  }
  std::sort(asides.begin(), asides.end());
  // Two files for two damaged indexes: the last upsert found a readable index and added none.
  ASSERT_EQ(asides.size(), 2u);
  // Compares the contents as a set, because the names do not have to tell which index was damaged
  // first.
  std::set<std::string> kept = {read_file_bytes(canvas_dir_path() / asides[0]),
                                read_file_bytes(canvas_dir_path() / asides[1])};
  EXPECT_EQ(kept, (std::set<std::string>{broken, "["}));
  std::vector<std::string> listed;
  for (const auto& doc : load_canvas_index()) listed.push_back(doc.id);
  // "earlier" is now found only in the file set aside, and "new-1" was lost when the test
  // overwrote the index with "[". Both later upserts are listed, the newest first.
  EXPECT_EQ(listed, (std::vector<std::string>{"new-3", "new-2"}));
}

// The number of threads inside the hook at this moment. It is atomic because, if upserts were not
// kept apart, several threads would change it at once.
std::atomic<int> inside{0};
// The highest value `inside` has reached, read by the test once the threads have ended.
std::atomic<int> most_inside{0};

TEST(CanvasTools, TwentyConcurrentUpsertsAllReachTheIndex) {
  // Widens the window between loading the index and saving it, and counts who is in it.
  set_canvas_upsert_hook_for_tests([] {
    const int now = ++inside;
    int seen = most_inside.load();
    // Raises the maximum without a lock. A failed exchange loads the current value into `seen`,
    // and the loop ends when this thread has stored its number or another has stored one at least
    // as high. With now = 2 and seen = 1 it stores 2; if another thread stored 3 first, it stops.
    while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
    }
    // Gives the other threads many chances to enter while this one is still inside.
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
    --inside;
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // `i` is captured by value, since the loop changes it while the threads are already running.
    threads.emplace_back([i] {
      auto reply = handle_canvas_tool("zelk_canvas_upsert",
                                      {{"id", "doc-" + std::to_string(i)}, {"content", "body"}});
      EXPECT_TRUE(reply);
    });
  }
  // All threads must have ended before the hook is removed and the counters and the index are
  // read.
  for (auto& t : threads) t.join();
  set_canvas_upsert_hook_for_tests(nullptr);

  // Exactly one: a higher number would mean that upserts overlapped, and 0 that the hook never
  // ran.
  EXPECT_EQ(most_inside.load(), 1);
  std::set<std::string> ids;
  for (const auto& doc : load_canvas_index()) ids.insert(doc.id);
  // If two upserts loaded the same index, the later save would drop the other's canvas and fewer
  // than twenty ids would remain.
  EXPECT_EQ(ids.size(), 20u);
  // No temporary sibling is left behind.
  for (const auto& entry : fs::directory_iterator(canvas_dir_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

}  // namespace
}  // namespace zelk::host_tools
