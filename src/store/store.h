#pragma once
// The host database: the file "zelk.db" in the host data folder, one connection per
// process behind one lock, and the start-up schema it was opened with. Shared by reference
// counting; there is no explicit close.
#include <filesystem>
#include <memory>
#include <mutex>

#include "store/error.h"
#include "store/schema.h"
#include "store/sqlite.h"

namespace zelk::store {

class PersistenceStore;

// Exclusive use of the store's connection until this guard is dropped. The connection
// runs without SQLite's own mutex, so every statement must live inside one of these.
class LockedConnection {
 public:
  Connection& operator*() { return conn_; }
  Connection* operator->() { return &conn_; }

 private:
  friend class PersistenceStore;
  LockedConnection(std::unique_lock<std::mutex> lock, Connection conn)
      : lock_(std::move(lock)), conn_(conn) {}
  std::unique_lock<std::mutex> lock_;
  Connection conn_;
};

class PersistenceStore {
 public:
  ~PersistenceStore();
  PersistenceStore(const PersistenceStore&) = delete;
  PersistenceStore& operator=(const PersistenceStore&) = delete;

  // Waits for the lock; the table operations that take a Connection& run under it.
  LockedConnection lock() { return {std::unique_lock(mutex_), Connection(db_, &statements_)}; }

  const SchemaRegistry& schema() const { return schema_; }

  // Frees the pages SQLite keeps cached for the connection; they are read again from the
  // file when needed. Skipped while the connection is in use: for a quiet spell.
  void release_idle_memory();

 private:
  friend Result<std::shared_ptr<PersistenceStore>> open_store(const std::filesystem::path&,
                                                              SchemaRegistry);
  PersistenceStore(sqlite3* db, SchemaRegistry schema) : schema_(std::move(schema)), db_(db) {}

  const SchemaRegistry schema_;
  std::mutex mutex_;
  sqlite3* db_;
  StatementCache statements_;
};

// Opens (creating the file, never the folder) `folder`/zelk.db with a write-ahead log flushed
// at every commit outside a deferred-sync section, foreign keys enforced and a 5000 ms busy
// time-out. `schema` is what run_migrations creates; nothing is created here.
Result<std::shared_ptr<PersistenceStore>> open_store(const std::filesystem::path& folder,
                                                     SchemaRegistry schema = {});

// Creates every table and index of the store's schema that is missing, step by step; the
// first failure stops it. Safe to run more than once; an existing table is never altered.
// A schema with two entries on one step is refused before anything runs.
Result<void> run_migrations(PersistenceStore& store);

inline LockedConnection lock_store_connection(PersistenceStore& store) {
  return store.lock();
}

}  // namespace zelk::store
