// A conversation written into the store's body column survives closing and reopening the
// database file unchanged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "conversation/conversations.h"
#include "conversation/records.h"
#include "conversation/sample_conversation.h"
#include "json/text_parser.h"
#include "support/store_fixture.h"

namespace zelk::conversation {
namespace {

using store::testing::StoreTest;

// Brings in the fixture's store(), store_, dir_ and schema(), which let the test close the store
// and open the same folder again.
class StoredBodyTest : public StoreTest {};

TEST_F(StoredBodyTest, RealisticConversationSurvivesReopeningTheFile) {
  const Conversation original = testing::sample_conversation(400);
  {
    // The inner block ends conn's lifetime before the store is reset below, so the test no longer
    // holds a connection when the file closes.
    auto conn = store::lock_store_connection(store());
    ConversationRow row;
    row.id = original.id;
    row.title = original.title;
    row.workspace_id = original.workspace_id;
    row.mode = write_conversation_mode(original.mode);
    row.model = original.model;
    row.provider = original.provider;
    row.created_at = original.created_at;
    row.updated_at = original.updated_at;
    row.body = write_conversation(original);
    ASSERT_TRUE(upsert_conversation(*conn, row));
  }
  store_.reset();  // closes the database file

  auto reopened = store::open_store(dir_.path(), schema());
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  auto conn = store::lock_store_connection(**reopened);
  auto row = get_conversation(*conn, original.id);
  // Two layers are checked before the double dereference: row says whether the lookup worked, *row
  // whether it found a row with this id.
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->mode, "Agent");
  auto back = conversation_from_value((*row)->body);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, original);
  // Comparing the dumped text as well covers the JSON itself, including a difference that reading
  // it back into a Conversation would not show.
  EXPECT_EQ(zelk::json::dump_compact((*row)->body), zelk::json::dump_compact(write_conversation(original)));
}

}  // namespace
}  // namespace zelk::conversation
