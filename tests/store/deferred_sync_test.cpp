#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "store/sqlite.h"
#include "support/store_fixture.h"

namespace zelk::store {
namespace {

using testing::ok;
using testing::StoreTest;

// SQLite's default file system, registered in its place for a test, counting how often the
// write-ahead log is flushed. One at a time.
class LogFlushCounter {
 public:
  LogFlushCounter() : base_(sqlite3_vfs_find(nullptr)), vfs_(*base_) {
    instance_ = this;
    vfs_.zName = "log-flush-counter";
    vfs_.xOpen = open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~LogFlushCounter() {
    sqlite3_vfs_unregister(&vfs_);
    instance_ = nullptr;
  }
  LogFlushCounter(const LogFlushCounter&) = delete;
  LogFlushCounter& operator=(const LogFlushCounter&) = delete;

  int flushes() const { return flushes_; }

 private:
  struct OpenFile {
    const sqlite3_io_methods* real;
    bool log;
  };

  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* out_flags) {
    LogFlushCounter& self = *instance_;
    const int rc = self.base_->xOpen(self.base_, name, file, flags, out_flags);
    if (rc != SQLITE_OK || !file->pMethods) return rc;
    const sqlite3_io_methods* real = file->pMethods;
    auto [wrapper, added] = self.wrappers_.try_emplace(real, *real);
    if (added) {
      wrapper->second.xSync = sync;
      wrapper->second.xClose = close;
    }
    self.files_[file] = {real, (flags & SQLITE_OPEN_WAL) != 0};
    file->pMethods = &wrapper->second;
    return rc;
  }

  static int sync(sqlite3_file* file, int flags) {
    const OpenFile& open = instance_->files_.at(file);
    if (open.log) ++instance_->flushes_;
    return open.real->xSync(file, flags);
  }

  static int close(sqlite3_file* file) {
    auto it = instance_->files_.find(file);
    const sqlite3_io_methods* real = it->second.real;
    instance_->files_.erase(it);
    return real->xClose(file);
  }

  static inline LogFlushCounter* instance_ = nullptr;
  sqlite3_vfs* base_;
  sqlite3_vfs vfs_;
  std::map<const sqlite3_io_methods*, sqlite3_io_methods> wrappers_;
  std::map<const sqlite3_file*, OpenFile> files_;
  int flushes_ = 0;
};

class DeferredSyncTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    exec("CREATE TABLE t (n INTEGER, pad TEXT)");
  }
  // The store goes before the file system it opened its files through.
  void TearDown() override { store_.reset(); }

  Result<void> insert(Connection& conn, std::int64_t n, std::size_t pad = 0) {
    auto st = conn.prepare("INSERT INTO t VALUES (?1, ?2)");
    if (!st) return std::unexpected(st.error());
    return st->bind(1, n).bind(2, std::string(pad, 'x')).run();
  }

  // How many times the log was flushed while `step` ran.
  template <typename Step>
  int flushes_during(Step&& step) {
    const int before = counter_.flushes();
    auto conn = lock_store_connection(store());
    step(*conn);
    return counter_.flushes() - before;
  }

  LogFlushCounter counter_;
};

// Every commit is on the disk when it returns, as at "PRAGMA synchronous=FULL", except inside
// a deferred section; whatever commits after the section is flushed again.
TEST_F(DeferredSyncTest, CommitsFlushTheLogExceptInsideADeferredSection) {
  const auto deferred = [this](Connection& conn, auto body) {
    auto done = with_deferred_sync<void>(conn, body);
    EXPECT_TRUE(done) << done.error().to_string();
  };
  struct Case {
    const char* what;
    std::function<void(Connection&)> step;
    int flushes;
  };
  const Case cases[] = {
      {"a statement of its own", [&](Connection& c) { ASSERT_TRUE(insert(c, 1)); }, 1},
      {"a transaction",
       [&](Connection& c) { ASSERT_TRUE(in_transaction<void>(c, [&] { return insert(c, 2); })); },
       1},
      {"a read",
       [&](Connection& c) {
         auto st = c.prepare("SELECT n FROM t");
         ASSERT_TRUE(st);
         EXPECT_EQ(ok(st->step()), true);
       },
       0},
      {"deferred statements",
       [&](Connection& c) {
         deferred(c, [&]() -> Result<void> {
           if (auto r = insert(c, 3); !r) return r;
           return insert(c, 4);
         });
       },
       0},
      {"a deferred transaction",
       [&](Connection& c) {
         deferred(c, [&] { return in_transaction<void>(c, [&] { return insert(c, 5); }); });
       },
       0},
      {"a statement after a deferred section", [&](Connection& c) { ASSERT_TRUE(insert(c, 6)); },
       1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flushes_during(c.step), c.flushes) << c.what;
  }
  EXPECT_EQ(count("t"), 6);
}

TEST_F(DeferredSyncTest, AFailedBodyAnswersItsErrorAndTheNextCommitIsFlushed) {
  EXPECT_EQ(flushes_during([&](Connection& conn) {
              auto done = with_deferred_sync<void>(conn, [&] {
                return in_transaction<void>(conn, [&]() -> Result<void> {
                  if (auto r = insert(conn, 1); !r) return r;
                  return std::unexpected(PersistenceError::sqlite("planted"));
                });
              });
              ASSERT_FALSE(done);
              EXPECT_EQ(done.error().to_string(), "SQLite error: planted");
            }),
            0);
  EXPECT_EQ(flushes_during([&](Connection& conn) { ASSERT_TRUE(insert(conn, 2)); }), 1);
  EXPECT_EQ(count("t"), 1);
}

// A body that throws still ends its section: the commits after it reach the disk.
TEST_F(DeferredSyncTest, ABodyThatThrowsStillEndsItsSection) {
  EXPECT_EQ(flushes_during([&](Connection& conn) {
              EXPECT_THROW((void)with_deferred_sync<void>(conn,
                                                          [&]() -> Result<void> {
                                                            if (auto r = insert(conn, 1); !r) {
                                                              return r;
                                                            }
                                                            throw std::runtime_error("planted");
                                                          }),
                           std::runtime_error);
            }),
            0);
  EXPECT_EQ(flushes_during([&](Connection& conn) { ASSERT_TRUE(insert(conn, 2)); }), 1);
}

// A second connection to the file, as another host on the same data folder has, in the
// middle of a read: the log's frames after the state it reads cannot be copied into the
// database until it ends.
class Reader {
 public:
  explicit Reader(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN; SELECT COUNT(*) FROM t;", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  ~Reader() { sqlite3_close_v2(db_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Ends the read, then counts the rows as they stand.
  std::int64_t count_after_read() {
    EXPECT_EQ(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM t", -1, &st, nullptr);
    const std::int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A closing host's last saves are deferred: the store's close brings them to the disk, also
// where another connection keeps the log from being copied into the database.
TEST_F(DeferredSyncTest, ClosingFlushesWhatDeferredSectionsLeftInTheLog) {
  const auto file = dir_.path() / "zelk.db";
  std::int64_t rows = 0;
  for (const bool beside_a_reader : {false, true}) {
    SCOPED_TRACE(beside_a_reader ? "beside a reader" : "alone");
    if (!store_) {
      auto opened = open_store(dir_.path());
      ASSERT_TRUE(opened) << opened.error().to_string();
      store_ = *opened;
    }
    // A flushed commit first: the first commit into a new log also flushes its header.
    flushes_during([&](Connection& conn) { ASSERT_TRUE(insert(conn, ++rows)); });
    std::optional<Reader> reader;
    if (beside_a_reader) reader.emplace(file);
    EXPECT_EQ(flushes_during([&](Connection& conn) {
                auto done = with_deferred_sync<void>(conn, [&] { return insert(conn, ++rows); });
                ASSERT_TRUE(done) << done.error().to_string();
              }),
              0);
    const int before = counter_.flushes();
    store_.reset();
    EXPECT_GE(counter_.flushes() - before, 1);
    if (reader) {
      EXPECT_EQ(reader->count_after_read(), rows);
    }
  }
}

// A commit whose flush fails still stands, so it answers success, and is left in the log for
// the next flush, as a deferred one is: here the close, beside a reader that keeps the close
// from copying the log into the database itself.
TEST_F(DeferredSyncTest, ACommitWhoseFlushFailedSucceedsAndIsFlushedAtTheClose) {
  flushes_during([&](Connection& conn) { ASSERT_TRUE(insert(conn, 1)); });
  Reader reader(dir_.path() / "zelk.db");
  set_log_flush_fault_for_tests([] { return true; });
  {
    auto conn = lock_store_connection(store());
    auto done = insert(*conn, 2);
    set_log_flush_fault_for_tests(nullptr);
    ASSERT_TRUE(done) << done.error().to_string();
  }
  const int before = counter_.flushes();
  store_.reset();
  EXPECT_GE(counter_.flushes() - before, 1);
  EXPECT_EQ(reader.count_after_read(), 2);
}

// The commits' flushes take the place of SQLite's own after-commit step, which also moves
// the log into the database once it grows long; that must go on, deferred or not.
TEST_F(DeferredSyncTest, ALongLogIsStillMovedIntoTheDatabase) {
  const auto file_size = [this] { return std::filesystem::file_size(dir_.path() / "zelk.db"); };
  const auto before = file_size();
  for (int i = 0; i < 1200; ++i) {
    auto conn = lock_store_connection(store());
    auto done = with_deferred_sync<void>(*conn, [&] { return insert(*conn, i, 3000); });
    ASSERT_TRUE(done) << done.error().to_string();
  }
  // 1,200 rows of 3 KB: far past the 1,000 pages of log that start a checkpoint.
  EXPECT_GT(file_size(), before + 2'000'000);
  EXPECT_EQ(count("t"), 1200);
}

}  // namespace
}  // namespace zelk::store
