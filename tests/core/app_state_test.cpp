/*
 * Exercises the app_state table as a key-value store, and the active workspace id kept in it under
 * its own key. The tests go through the getters and setters, and use raw SQL to look at what was
 * stored or to plant a value of another type. A missing key reads as no value, a value of the
 * wrong type as an error, and text that is no UUID as no id.
 */
#include "core/app_state.h"

#include <gtest/gtest.h>

#include "core_store_fixture.h"

namespace zelk::core {
namespace {

using store::testing::ok;
using StoreTest = testing::CoreStoreTest;
using text::Uuid;

TEST_F(StoreTest, AppStateKeepsOneValuePerKey) {
  EXPECT_EQ(ok(get_app_state(store(), "app_settings_v1")), std::optional<std::string>());
  ASSERT_TRUE(set_app_state(store(), "app_settings_v1", R"({"theme":"dark"})"));
  ASSERT_TRUE(set_app_state(store(), "app_settings_v1", R"({"theme":"light"})"));
  EXPECT_EQ(ok(get_app_state(store(), "app_settings_v1")),
            std::optional<std::string>(R"({"theme":"light"})"));
  // The second write replaced the first: one row, not two.
  EXPECT_EQ(count("app_state"), 1);

  // Empty texts and text that looks like SQL are plain values.
  ASSERT_TRUE(set_app_state(store(), "", ""));
  ASSERT_TRUE(set_app_state(store(), "k'; DROP TABLE app_state; --", "v"));
  EXPECT_EQ(ok(get_app_state(store(), "")), std::optional<std::string>(""));
  EXPECT_EQ(ok(get_app_state(store(), "k'; DROP TABLE app_state; --")),
            std::optional<std::string>("v"));
  // The settings key, the empty key and the SQL-like key make three rows, which also shows that
  // the table was not dropped.
  EXPECT_EQ(count("app_state"), 3);
}

TEST_F(StoreTest, AppStateReadOfANonTextValueFails) {
  // X'07' is an SQLite blob literal, planted directly because the test needs a value that is not
  // text.
  exec("INSERT INTO app_state VALUES ('n', X'07')");
  auto value = get_app_state(store(), "n");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().kind, store::PersistenceErrorKind::Sqlite);
}

TEST_F(StoreTest, ActiveWorkspaceIdRoundTrips) {
  EXPECT_EQ(ok(get_active_workspace_id(store())), std::optional<Uuid>());

  const Uuid id = Uuid::new_v4();
  ASSERT_TRUE(set_active_workspace_id(store(), id));
  EXPECT_EQ(ok(get_active_workspace_id(store())), std::optional<Uuid>(id));
  // The raw query pins the key and the stored text, which a round trip through the two functions
  // alone would not show.
  EXPECT_EQ(query_text("SELECT value FROM app_state WHERE key = 'active_workspace_id'"),
            id.to_string());

  ASSERT_TRUE(set_active_workspace_id(store(), std::nullopt));
  EXPECT_EQ(ok(get_active_workspace_id(store())), std::optional<Uuid>());
  EXPECT_EQ(query_text("SELECT value FROM app_state WHERE key = 'active_workspace_id'"), "");
}

TEST_F(StoreTest, ActiveWorkspaceIdAcceptsEveryUuidFormAndIgnoresOtherText) {
  const Uuid id = *Uuid::parse("6b1f0c52-d1a4-4b5e-9c3a-2f0e8d7c6b5a");
  const std::pair<const char*, std::optional<Uuid>> cases[] = {
      {"6B1F0C52-D1A4-4B5E-9C3A-2F0E8D7C6B5A", id},
      {"6b1f0c52d1a44b5e9c3a2f0e8d7c6b5a", id},
      {"{6b1f0c52-d1a4-4b5e-9c3a-2f0e8d7c6b5a}", id},
      {"urn:uuid:6b1f0c52-d1a4-4b5e-9c3a-2f0e8d7c6b5a", id},
      {"workspace:6b1f0c52-d1a4-4b5e-9c3a-2f0e8d7c6b5a", std::nullopt},
      {"not a uuid", std::nullopt},
  };
  for (const auto& [stored, expected] : cases) {
    // Written with the general setter, since the one for workspace ids takes a Uuid and not free
    // text.
    ASSERT_TRUE(set_app_state(store(), "active_workspace_id", stored));
    auto read = get_active_workspace_id(store());
    // Unlike the blob above, unusable text is a successful read that yields no id.
    ASSERT_TRUE(read) << stored;
    EXPECT_EQ(*read, expected) << stored;
  }
}

}  // namespace
}  // namespace zelk::core
