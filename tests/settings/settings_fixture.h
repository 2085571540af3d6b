/*
 * Gives the settings tests a store with core's tables, and helpers that read and write app_state
 * rows directly, past the settings code.
 */
#pragma once
// A store with the start-up tables (the settings row lives in core's app_state).
#include "core/tables.h"
#include "support/store_fixture.h"

namespace zelk::settings::testing {

class SettingsStoreTest : public store::testing::StoreTest {
 protected:
  store::SchemaRegistry schema() const override {
    store::SchemaRegistry schema;
    core::register_tables(schema);
    return schema;
  }

  std::optional<std::string> row(std::string_view key) {
    // The key goes into the SQL as it is, so it must contain no single quote.
    return query_text("SELECT value FROM app_state WHERE key = '" + std::string(key) + "'");
  }
  void plant(std::string_view key, std::string_view value) {
    auto conn = store::lock_store_connection(store());
    auto st = conn->prepare("INSERT OR REPLACE INTO app_state (key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(1, key).bind(2, value).run());
  }
};

}  // namespace zelk::settings::testing
