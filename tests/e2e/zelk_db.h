#pragma once
// A test's own connection to the host's zelk.db, for reading rows and planting ones the host
// would never write. Only ever opened while no host runs.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelk::testing {

class ZelkDb {
 public:
  explicit ZelkDb(const std::filesystem::path& data_dir) {
    const std::string path = (data_dir / "zelk.db").string();
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK)
        << path;
  }
  ~ZelkDb() { sqlite3_close(db_); }
  ZelkDb(const ZelkDb&) = delete;
  ZelkDb& operator=(const ZelkDb&) = delete;

  // The first column of the first row, with `params` bound as ?1, ?2, ...
  std::optional<std::string> text(const char* sql, const std::vector<std::string>& params = {}) {
    sqlite3_stmt* st = prepare(sql, params);
    std::optional<std::string> out;
    if (st && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_TEXT) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  }
  void run(const char* sql, const std::vector<std::string>& params = {}) {
    sqlite3_stmt* st = prepare(sql, params);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(st);
  }

 private:
  sqlite3_stmt* prepare(const char* sql, const std::vector<std::string>& params) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    for (std::size_t i = 0; i < params.size(); ++i) {
      sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    return st;
  }
  sqlite3* db_ = nullptr;
};

}  // namespace zelk::testing
