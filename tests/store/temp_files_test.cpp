// The store's transactions write nothing beside the database: a large save that replaces
// rows another table refers to keeps its scratch data in memory.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "store/store.h"
#include "support/store_fixture.h"
#include "support/temp_folder.h"

namespace zelk::store {
namespace {

using testing::StoreTest;

// Points SQLite's temporary files at `folder` (in place of TMPDIR) while it lives.
class TemporaryFilesGoTo {
 public:
  explicit TemporaryFilesGoTo(const std::string& folder) {
    sqlite3_temp_directory = sqlite3_mprintf("%s", folder.c_str());
  }
  ~TemporaryFilesGoTo() {
    sqlite3_free(sqlite3_temp_directory);
    sqlite3_temp_directory = nullptr;
  }
  TemporaryFilesGoTo(const TemporaryFilesGoTo&) = delete;
  TemporaryFilesGoTo& operator=(const TemporaryFilesGoTo&) = delete;
};

// How many files were created in the folder `watch` looks at since it began.
int files_created(int watch) {
  alignas(inotify_event) char buffer[4096];
  int created = 0;
  for (;;) {
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return created;  // EAGAIN: nothing more
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_CREATE) ++created;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

class TemporaryFilesTest : public StoreTest {};

TEST_F(TemporaryFilesTest, LargeReplacingSavesWriteNoTemporaryFile) {
  exec(
      "CREATE TABLE parent (id TEXT PRIMARY KEY, body TEXT NOT NULL);"
      "CREATE TABLE child (id TEXT PRIMARY KEY, parent_id TEXT REFERENCES parent(id));");
  zelk::testing::TempFolder scratch;
  TemporaryFilesGoTo redirected(scratch.path().string());
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, scratch.path().c_str(), IN_CREATE), 0);

  // Two replacing statements in one transaction: the second needs a statement journal,
  // which holds the old pages of the row it replaces (200 KB, past the 64 KiB SQLite keeps
  // in memory by itself).
  auto conn = lock_store_connection(store());
  for (char fill : {'a', 'b', 'c'}) {
    const std::string body(200'000, fill);
    auto saved = in_transaction<void>(*conn, [&]() -> Result<void> {
      for (const char* id : {"first", "second"}) {
        auto st = conn->prepare("INSERT OR REPLACE INTO parent (id, body) VALUES (?1, ?2)");
        if (!st) return std::unexpected(st.error());
        if (auto r = st->bind(1, id).bind(2, body).run(); !r) return r;
      }
      return {};
    });
    ASSERT_TRUE(saved) << saved.error().to_string();
  }
  EXPECT_EQ(files_created(watch), 0);
  ::close(watch);
}

}  // namespace
}  // namespace zelk::store
