/*
 * Checks what opening a store does to the disk and to the connection: which folders it refuses,
 * which settings it applies, what permissions its files get and how it waits for a lock. Most
 * tests call open_store on a temporary folder and look at the files or the error text; those on
 * StoreTest use the store the fixture has opened. The last tests pin the wording of errors, both
 * by kind and as SQLite reports them.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "store/store.h"
#include "support/store_fixture.h"
#include "support/temp_folder.h"

namespace zelk::store {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;

TEST(OpenStore, FailsWithoutCreatingAMissingFolder) {
  zelk::testing::TempFolder dir;
  // Two levels are missing. SQLite can create a database file but not the folders above it, so the
  // open fails and leaves neither behind.
  const fs::path missing = dir.path() / "not" / "there";
  auto opened = open_store(missing);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().to_string(), "SQLite error: unable to open database file");
  EXPECT_FALSE(fs::exists(missing));
}

TEST(OpenStore, FailsWhereTheFolderIsARegularFile) {
  zelk::testing::TempFolder dir;
  const fs::path file = dir.path() / "host";
  // The unnamed stream closes at the end of this statement, so the file is written before the
  // open.
  std::ofstream(file) << "not a folder";
  auto opened = open_store(file);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, PersistenceErrorKind::Sqlite);
}

TEST(OpenStore, FailsOnAFileThatIsNoDatabase) {
  zelk::testing::TempFolder dir;
  // The file must hold something: SQLite takes an empty one as a new database, but these 4096
  // bytes lack its header.
  std::ofstream(dir.path() / "zelk.db") << std::string(4096, 'x');
  auto opened = open_store(dir.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().to_string(), "SQLite error: file is not a database");
}

TEST(OpenStore, RefusesPathsThatAreNotUnicodeText) {
  zelk::testing::TempFolder dir;
  // The explicit length 3 keeps the NUL inside the name; as a C string it would be cut to "a". The
  // byte 0xff cannot occur in UTF-8.
  for (const std::string& leaf : {std::string("a\0b", 3), std::string("bad\xff")}) {
    auto opened = open_store(dir.path() / leaf);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, PersistenceErrorKind::Sqlite);
  }
  // Nothing may be left under a shortened or altered name either.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(OpenStore, UriLookingFolderIsAnOrdinaryPath) {
  zelk::testing::TempFolder dir;
  // Read as an SQLite URI, mode=memory would give a database that lives in memory only. The file
  // check below shows the name was taken literally.
  const fs::path folder = dir.path() / "file:x?mode=memory";
  fs::create_directories(folder);
  auto opened = open_store(folder);
  ASSERT_TRUE(opened) << opened.error().to_string();
  ASSERT_TRUE(run_migrations(**opened));
  EXPECT_TRUE(fs::exists(folder / "zelk.db"));
}

TEST_F(StoreTest, ConnectionUsesWalForeignKeysAndBusyTimeout) {
  EXPECT_TRUE(fs::exists(dir_.path() / "zelk.db"));
  EXPECT_EQ(query_text("PRAGMA journal_mode"), "wal");
  // Foreign keys and the time-out belong to a connection and are not stored in the file, so they
  // have to be set at each open. The casts give query_text a text column to read.
  EXPECT_EQ(query_text("SELECT CAST(foreign_keys AS TEXT) FROM pragma_foreign_keys"), "1");
  EXPECT_EQ(query_text("SELECT CAST(timeout AS TEXT) FROM pragma_busy_timeout"), "5000");
}

// The database and its -wal and -shm files hold scrollback and spawn arguments: they are
// the user's alone, whether made now or left looser by an earlier run.
TEST(OpenStore, DatabaseFilesAreTheUsersAlone) {
  zelk::testing::TempFolder dir;
  // With this umask a file created in the usual way gets 0644, so 0600 can only come from the
  // store. The umask is shared by the whole process and is put back at the end.
  const mode_t umask_before = ::umask(022);
  const fs::path db = dir.path() / "zelk.db";
  auto mode = [](const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    // Drops the file type bits and keeps the permissions.
    return st.st_mode & 07777;
  };
  for (const bool left_loose : {false, true}) {
    SCOPED_TRACE(left_loose ? "files left loose" : "new files");
    if (left_loose) {
      for (const char* suffix : {"", "-wal", "-shm"}) {
        const fs::path file = db.string() + suffix;
        // SQLite normally removes -wal and -shm when the last connection closes, so the second
        // pass makes empty ones to loosen.
        if (!fs::exists(file)) std::ofstream{file};
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
      }
    }
    auto opened = open_store(dir.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    {
      // A write brings the -wal file into use. The store stays open while the modes are read,
      // since closing it could remove the side files.
      auto conn = (*opened)->lock();
      ASSERT_TRUE(
          conn->execute_batch("CREATE TABLE IF NOT EXISTS t (x); INSERT INTO t VALUES (1)"));
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
      EXPECT_EQ(mode(db.string() + suffix), 0600u) << suffix;
    }
  }
  ::umask(umask_before);
}

// Another process may hold the database for a moment while the host starts: the open waits
// for it (the busy time-out is set before the switch to WAL) instead of failing at once.
TEST(OpenStore, WaitsForADatabaseHeldForAMoment) {
  zelk::testing::TempFolder dir;
  const std::string path = (dir.path() / "zelk.db").string();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  // BEGIN EXCLUSIVE keeps other connections out until COMMIT. This database still uses the default
  // rollback journal, so the "wal" found at the end is the opener's doing.
  ASSERT_EQ(sqlite3_exec(holder, "CREATE TABLE t (x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::promise<void> opening;
  auto opener = std::async(std::launch::async, [&] {
    // Signals that the thread is running, so the 300 ms below are not used up by its start.
    opening.set_value();
    return open_store(dir.path());
  });
  opening.get_future().wait();
  // The hold outlasts the opener's first try; the open's time-out is far longer.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);
  auto opened = opener.get();
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto conn = (*opened)->lock();
  auto st = conn->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->text(0).value_or(""), "wal");
}

TEST(PersistenceErrorText, EachKindPrintsItsPrefix) {
  const std::pair<PersistenceErrorKind, const char*> cases[] = {
      {PersistenceErrorKind::Sqlite, "SQLite error: d"},
      {PersistenceErrorKind::Serialization, "Serialization error: d"},
      {PersistenceErrorKind::SessionNotFound, "Session not found: d"},
      {PersistenceErrorKind::Io, "IO error: d"},
      {PersistenceErrorKind::Internal, "Internal error: d"},
  };
  for (const auto& [kind, text] : cases) {
    EXPECT_EQ(fmt_persistence_error(PersistenceError{kind, "d"}), text);
  }
}

TEST_F(StoreTest, StatementErrorsCarrySqliteMessage) {
  auto conn = lock_store_connection(store());
  // An unknown table is found when the SQL is compiled, so prepare itself fails; the NOT NULL
  // violation further down appears only when the insert runs.
  auto bad = conn->prepare("SELECT * FROM no_such_table");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "SQLite error: no such table: no_such_table");

  ASSERT_TRUE(conn->execute_batch("CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
  auto st = conn->prepare("INSERT INTO kv (key, value) VALUES (?1, ?2)");
  ASSERT_TRUE(st);
  auto r = st->bind(1, "k").bind_null(2).run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "SQLite error: NOT NULL constraint failed: kv.value");
}

}  // namespace
}  // namespace zelk::store
