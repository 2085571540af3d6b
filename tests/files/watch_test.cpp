// The folder watcher in process: real inotify watches under a temporary folder, with the
// repeat window measured on a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "files/file_fixture.h"
#include "files/watch_dedup.h"
#include "files/watch_hub.h"
#include "support/temp_folder.h"

namespace zelk::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::write_bytes;
using zelk::testing::TempFolder;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

void append(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::app) << text;
}

class WatchTest : public ::testing::Test {
 protected:
  // The clock the repeat window is read on: `now_ms_` milliseconds, or a second later on
  // every reading when `ticking_` (so nothing counts as a repeat).
  WatchClock clock() {
    return [this] {
      if (ticking_) now_ms_ += 1000;
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms_.load()));
    };
  }

  // Takes events until one of `kind` for `path` arrives; the others are kept in `seen_`.
  bool wait_for(WatchKind kind, const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = hub_.events().pop_for(100ms);
      if (!event) continue;
      seen_.push_back(*event);
      if (event->kind == kind && event->paths == std::vector<std::string>{path.string()}) {
        return true;
      }
    }
    return false;
  }

  // How many of the events seen since the last call name `path`.
  std::size_t drain_count(const fs::path& path) {
    std::size_t n = 0;
    for (const auto& e : seen_) n += e.paths == std::vector<std::string>{path.string()};
    seen_.clear();
    return n;
  }

  TempFolder tmp_;
  fs::path root_ = fs::canonical(tmp_.path());
  std::atomic<bool> ticking_{true};
  std::atomic<std::int64_t> now_ms_{0};
  WatchHub hub_{kWatchQueueCapacity, clock()};
  std::vector<WatchEvent> seen_;
};

TEST_F(WatchTest, ChangesInNestedAndNewFoldersArriveWithTheirKind) {
  write_bytes(root_ / "a" / "b" / "old.txt", "old");
  ASSERT_TRUE(hub_.add(root_.string()));

  const fs::path nested = root_ / "a" / "b" / "new.txt";
  write_bytes(nested, "x");
  EXPECT_TRUE(wait_for(WatchKind::Create, nested));
  append(root_ / "a" / "b" / "old.txt", "more");
  EXPECT_TRUE(wait_for(WatchKind::Modify, root_ / "a" / "b" / "old.txt"));
  fs::remove(nested);
  EXPECT_TRUE(wait_for(WatchKind::Remove, nested));

  // A folder made after the watch started, with a file written into it at once.
  const fs::path fresh = root_ / "fresh" / "deeper";
  fs::create_directories(fresh);
  write_bytes(fresh / "f.txt", "1");
  EXPECT_TRUE(wait_for(WatchKind::Create, root_ / "fresh"));
  EXPECT_TRUE(wait_for(WatchKind::Create, fresh / "f.txt"));
  append(fresh / "f.txt", "2");
  EXPECT_TRUE(wait_for(WatchKind::Modify, fresh / "f.txt"));
  fs::remove(fresh / "f.txt");
  EXPECT_TRUE(wait_for(WatchKind::Remove, fresh / "f.txt"));

  // A folder moved in from outside is watched too, and one moved out no longer reports.
  write_bytes(tmp_.path().parent_path() / "outside-watch" / "in.txt", "");
  const fs::path moved_in = root_ / "moved_in";
  fs::rename(tmp_.path().parent_path() / "outside-watch", moved_in);
  EXPECT_TRUE(wait_for(WatchKind::Modify, moved_in));
  append(moved_in / "in.txt", "x");
  EXPECT_TRUE(wait_for(WatchKind::Modify, moved_in / "in.txt"));

  for (const auto& event : seen_) EXPECT_EQ(event.root, root_.string());
}

TEST_F(WatchTest, RepeatsWithinEightyMillisecondsAreDropped) {
  ticking_ = false;
  const fs::path file = root_ / "f.txt";
  const fs::path marker = root_ / "marker";
  write_bytes(file, "");
  write_bytes(marker, "");
  ASSERT_TRUE(hub_.add(root_.string()));

  append(file, "1");
  ASSERT_TRUE(wait_for(WatchKind::Modify, file));
  drain_count(file);

  now_ms_ = 50;
  append(file, "2");
  append(marker, "m");  // events of one watch keep their order: the marker comes after
  ASSERT_TRUE(wait_for(WatchKind::Modify, marker));
  EXPECT_EQ(drain_count(file), 0u);

  now_ms_ = 100;
  append(file, "3");
  EXPECT_TRUE(wait_for(WatchKind::Modify, file));
}

TEST_F(WatchTest, UnwatchEndsTheThreadAndNothingMoreArrives) {
  // A thread started and joined first: the thread sanitizer starts a helper of its own beside
  // a process's first thread, which must not count as the watch's.
  std::thread([] {}).join();
  const std::size_t before = thread_count();
  ASSERT_TRUE(hub_.add(root_.string()));
  ASSERT_TRUE(hub_.add((tmp_.path() / ".").string()));  // the same folder, spelled otherwise
  EXPECT_EQ(hub_.list(), std::vector<std::string>{root_.string()});
  EXPECT_EQ(thread_count(), before + 1);
  write_bytes(root_ / "x", "");
  ASSERT_TRUE(wait_for(WatchKind::Create, root_ / "x"));

  EXPECT_TRUE(hub_.remove(root_.string()));
  EXPECT_FALSE(hub_.remove(root_.string()));
  EXPECT_EQ(thread_count(), before);
  while (hub_.events().try_pop()) {
  }
  write_bytes(root_ / "y", "");
  fs::remove(root_ / "x");
  EXPECT_EQ(hub_.events().size(), 0u);
  EXPECT_TRUE(hub_.list().empty());
}

TEST_F(WatchTest, OnlyFoldersCanBeWatched) {
  write_bytes(root_ / "file", "");
  const std::string file = (root_ / "file").string();
  EXPECT_EQ(hub_.add(file).error(), "not a directory: " + file);
  EXPECT_EQ(hub_.add(file + "-missing").error(), "not a directory: " + file + "-missing");
}

TEST(WatchDedup, WindowCountsFromTheLastForwardAndOldKeysAreForgotten) {
  using TP = std::chrono::steady_clock::time_point;
  WatchDedup dedup;
  EXPECT_TRUE(dedup.admit("a", TP(0ms)));
  EXPECT_FALSE(dedup.admit("a", TP(50ms)));
  EXPECT_FALSE(dedup.admit("a", TP(79ms)));  // still counted from 0, not from 50
  EXPECT_TRUE(dedup.admit("a", TP(80ms)));
  EXPECT_TRUE(dedup.admit("a|b", TP(81ms)));  // two paths are their own key
  EXPECT_TRUE(dedup.admit("b", TP(82ms)));
  EXPECT_EQ(dedup.size(), 3u);
  for (int i = 0; i < 1000; ++i) dedup.admit("k" + std::to_string(i), TP(1s + i * 1ms));
  EXPECT_LE(dedup.size(), 81u);  // only the keys of the last 80 ms are held
  EXPECT_FALSE(dedup.admit("k999", TP(1s + 1000ms)));
}

TEST(WatchQueue, KeepsTheNewestAndCountsWhatItDropped) {
  WatchQueue queue(3);
  for (int i = 0; i < 5; ++i)
    queue.push(WatchEvent{WatchKind::Modify, "/r", {std::to_string(i)}, ""});
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue.dropped(), 2u);
  EXPECT_EQ(queue.try_pop()->paths[0], "2");
}

TEST(DescribeWatchEvent, MapsEveryKindAndSkipsNotificationsWithoutPaths) {
  using Kind = platform::FolderChange::Kind;
  const std::pair<Kind, const char*> kinds[] = {{Kind::Created, "create"},
                                                {Kind::Modified, "modify"},
                                                {Kind::Removed, "remove"},
                                                {Kind::Unknown, "any"}};
  for (auto [kind, name] : kinds) {
    auto event = describe_watch_event("/r", {kind, {"/r/a", "/r/b"}});
    ASSERT_TRUE(event);
    EXPECT_STREQ(watch_kind_name(event->kind), name);
    EXPECT_EQ(dedup_key(*event), "/r/a|/r/b");
    EXPECT_TRUE(event->at.ends_with("+00:00")) << event->at;
  }
  EXPECT_FALSE(describe_watch_event("/r", {Kind::Modified, {}}));
}

}  // namespace
}  // namespace zelk::files
