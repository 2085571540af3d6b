/*
 * Checks watch_folder against a real temporary folder: which roots it refuses, and that a
 * subfolder moved out of the root is no longer reported under its old path. The watch reports
 * through a sink into a mutex-guarded queue, and the test thread waits on that queue with a
 * deadline. Each wait consumes the changes it passes over, so waits must follow the order in which
 * changes are expected.
 */
#include "platform/folder_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/temp_folder.h"

namespace zelk::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelk::testing::TempFolder;

// Collects what a watch reports, for waiting on it with a deadline.
class Changes {
 public:
  // The callback captures `this`, so this object must outlive the watch; declaring it before the
  // watch ensures that.
  FolderWatchSink sink() {
    return {[this](FolderChange change) {
              std::lock_guard lock(mutex_);
              changes_.push_back(std::move(change));
              arrived_.notify_all();
            },
            {}};
  }

  // Pops changes until one names `path`; the paths passed over are answered in `skipped`.
  bool wait_for(const fs::path& path, std::vector<fs::path>* skipped = nullptr) {
    std::unique_lock lock(mutex_);
    // Fixed once, so a stream of other changes cannot stretch the wait past 10 seconds in total.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      if (!arrived_.wait_until(lock, deadline, [&] { return !changes_.empty(); })) return false;
      FolderChange next = std::move(changes_.front());
      changes_.pop_front();
      if (next.paths.front() == path) return true;
      if (skipped) skipped->push_back(next.paths.front());
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<FolderChange> changes_;
};

TEST(FolderWatch, ARootThatCannotBeWatchedIsRefused) {
  TempFolder tmp;
  Changes changes;
  auto missing = watch_folder(tmp.path() / "missing", changes.sink());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().stage, FolderWatchError::Stage::Watch);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  std::ofstream(tmp.path() / "file") << "x";
  auto file = watch_folder(tmp.path() / "file", changes.sink());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "Not a directory (os error 20)");
}

TEST(FolderWatch, AFolderMovedOutStopsReportingUnderItsOldName) {
  TempFolder tmp;
  const fs::path root = tmp.path() / "root";
  fs::create_directories(root / "leaving");
  fs::create_directories(tmp.path() / "away");
  Changes changes;
  auto watch = watch_folder(root, changes.sink());
  ASSERT_TRUE(watch) << watch.error().message;
  EXPECT_EQ((*watch)->root(), root);

  fs::rename(root / "leaving", tmp.path() / "away" / "left");
  ASSERT_TRUE(changes.wait_for(root / "leaving"));
  std::ofstream(tmp.path() / "away" / "left" / "late.txt") << "x";
  // The marker bounds the check: what was reported before it lands in `skipped`, where a watch
  // still tied to the old name would have put leaving/late.txt.
  std::ofstream(root / "marker") << "m";
  std::vector<fs::path> skipped;
  ASSERT_TRUE(changes.wait_for(root / "marker", &skipped));
  for (const auto& path : skipped) EXPECT_NE(path, root / "leaving" / "late.txt");
}

}  // namespace
}  // namespace zelk::platform
