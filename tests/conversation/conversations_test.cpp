/*
 * Runs the conversation store's operations against a real SQLite store supplied by the fixture.
 * The operations take a locked connection and create their tables when these are missing, so the
 * tests can begin with any of them. Raw SQL through exec plants rows and schema states that the
 * operations do not produce themselves, and query_text looks at what was stored. Blocks around the
 * connection release it before those helpers run.
 */
#include "conversation/conversations.h"

#include <gtest/gtest.h>

#include "support/store_fixture.h"

namespace zelk::conversation {
namespace {

using nlohmann::json;
using store::testing::StoreTest;

// Rows differ only in id, the texts made from it, and updated_at, which decides the list order.
// The fixed created_at lets the upsert test tell a kept value from a replaced one.
ConversationRow conversation(std::string id, std::string updated_at) {
  ConversationRow row;
  row.id = std::move(id);
  row.title = "title " + row.id;
  row.workspace_id = "ws-1";
  row.mode = "Agent";
  row.model = "m";
  row.provider = std::nullopt;
  row.created_at = "2024-01-01T00:00:00Z";
  row.updated_at = std::move(updated_at);
  row.body = json{{"id", row.id}, {"messages", json::array({{{"role", "User"}}})}};
  return row;
}

class ConversationsTest : public StoreTest {
 protected:
  std::vector<std::string> listed_ids(std::int64_t limit) {
    auto conn = store::lock_store_connection(store());
    auto rows = list_conversations(*conn, limit);
    // ASSERT_TRUE returns without a value and so cannot be used in a function that returns one.
    // The check is therefore an EXPECT, and the rows are touched only if the call succeeded.
    EXPECT_TRUE(rows) << rows.error().to_string();
    std::vector<std::string> ids;
    if (rows) {
      for (const auto& r : *rows) ids.push_back(r.id);
    }
    return ids;
  }
};

TEST_F(ConversationsTest, OperationsCreateTheirTablesOnFirstUse) {
  auto conn = store::lock_store_connection(store());
  // A missing conversation is a successful read without a value, not an error. The calls below
  // likewise give an empty list, 0 and false.
  auto none = get_conversation(*conn, "missing");
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_EQ(*none, std::nullopt);
  auto events = list_tool_events(*conn, "missing", 12);
  ASSERT_TRUE(events);
  EXPECT_TRUE(events->empty());
  EXPECT_EQ(delete_all_conversations(*conn), 0u);
  EXPECT_EQ(delete_conversation(*conn, "missing"), false);
}

// The tables a first read creates commit together (one sync of the log): a failure part-way
// leaves none of them.
TEST_F(ConversationsTest, TheTablesAreCreatedTogetherOrNotAtAll) {
  // SQLite keeps tables and indexes in one set of names, so this index makes the creation of the
  // table agent_tool_events fail while agent_conversations could still be created.
  exec("CREATE TABLE other (x); CREATE INDEX agent_tool_events ON other(x);");
  {
    auto conn = store::lock_store_connection(store());
    auto failed = get_conversation(*conn, "c1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(),
              "SQLite error: there is already an index named agent_tool_events");
  }
  EXPECT_EQ(query_text("SELECT name FROM sqlite_master WHERE name = 'agent_conversations'"),
            std::nullopt);
  // Once the obstacle is gone the same call succeeds, so the failed attempt must not be remembered
  // as done.
  exec("DROP INDEX agent_tool_events");
  auto conn = store::lock_store_connection(store());
  auto none = get_conversation(*conn, "c1");
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_EQ(*none, std::nullopt);
}

// Reads do not look for the tables first, so ones dropped after a first use must still be
// made again by whatever comes next, a read or a write.
TEST_F(ConversationsTest, TablesDroppedAfterTheyWereFoundAreMadeAgain) {
  constexpr const char* kDropBoth = "DROP TABLE agent_tool_events; DROP TABLE agent_conversations;";
  {
    auto conn = store::lock_store_connection(store());
    // This first use creates the tables, so the later calls start from a state in which they have
    // already been found.
    ASSERT_TRUE(get_conversation(*conn, "c1"));
  }
  exec(kDropBoth);
  {
    auto conn = store::lock_store_connection(store());
    auto none = get_conversation(*conn, "c1");
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_EQ(*none, std::nullopt);
  }
  // Dropped a second time so that a write, and not a read, is the first to meet the missing
  // tables.
  exec(kDropBoth);
  auto conn = store::lock_store_connection(store());
  auto saved = upsert_conversation(*conn, conversation("c1", "2024-01-02T00:00:00Z"));
  ASSERT_TRUE(saved) << saved.error().to_string();
  auto read = get_conversation(*conn, "c1");
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->title, "title c1");
}

TEST_F(ConversationsTest, UpsertRoundTripsAndKeepsTheFirstCreationTime) {
  ConversationRow second;
  {
    auto conn = store::lock_store_connection(store());
    ConversationRow first = conversation("c1", "2024-01-02T00:00:00Z");
    ASSERT_TRUE(upsert_conversation(*conn, first));

    // Starts as a copy with the same id, so the second upsert updates the row. Absent values must
    // clear the stored workspace and model instead of leaving the old ones.
    second = first;
    second.title = "renamed";
    second.workspace_id = std::nullopt;
    second.mode = "Plan";
    second.model = std::nullopt;
    second.provider = "anthropic";
    second.created_at = "2030-01-01T00:00:00Z";
    second.updated_at = "2024-01-03T00:00:00Z";
    second.body = json{{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}};
    ASSERT_TRUE(upsert_conversation(*conn, second));

    auto got = get_conversation(*conn, "c1");
    // The outer check is for the read having worked, the inner one for a row having been found.
    ASSERT_TRUE(got && *got);
    const ConversationRow& row = **got;
    EXPECT_EQ(row.title, "renamed");
    EXPECT_EQ(row.workspace_id, std::nullopt);
    EXPECT_EQ(row.mode, "Plan");
    EXPECT_EQ(row.model, std::nullopt);
    EXPECT_EQ(row.provider, "anthropic");
    // The second row carried 2030 here; the creation time of the first insert wins, while
    // updated_at is taken from the newer row.
    EXPECT_EQ(row.created_at, "2024-01-01T00:00:00Z");
    EXPECT_EQ(row.updated_at, "2024-01-03T00:00:00Z");
    EXPECT_EQ(row.body, second.body);
  }
  // Compact, members sorted by name.
  EXPECT_EQ(query_text("SELECT body FROM agent_conversations"), R"({"a":{"b":3,"y":2},"z":1})");
}

// The latest updated_at comes first, so a limit of 3 out of five gives c5, c4 and c3. A limit of 0
// lists nothing, and -1 lists everything, as a negative LIMIT does in SQLite.
TEST_F(ConversationsTest, ListHonoursLimitAndOrder) {
  {
    auto conn = store::lock_store_connection(store());
    for (int i = 1; i <= 5; ++i) {
      ASSERT_TRUE(upsert_conversation(
          *conn, conversation("c" + std::to_string(i), "2024-01-0" + std::to_string(i))));
    }
  }
  EXPECT_EQ(listed_ids(0), std::vector<std::string>{});
  EXPECT_EQ(listed_ids(3), (std::vector<std::string>{"c5", "c4", "c3"}));
  EXPECT_EQ(listed_ids(-1).size(), 5u);
}

TEST_F(ConversationsTest, StoredBodyThatIsNotJsonReadsAsNull) {
  // The table is made by hand because no operation has run yet to create it. The insert below
  // leaves out mode, so that its default applies.
  exec(
      "CREATE TABLE IF NOT EXISTS agent_conversations (id TEXT PRIMARY KEY, title TEXT NOT "
      "NULL, workspace_id TEXT, mode TEXT NOT NULL DEFAULT 'Chat', model TEXT, provider TEXT, "
      "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, body TEXT NOT NULL)");
  exec(
      "INSERT INTO agent_conversations (id, title, created_at, updated_at, body) "
      "VALUES ('c', 't', 'a', 'b', '{broken')");
  auto conn = store::lock_store_connection(store());
  auto got = get_conversation(*conn, "c");
  ASSERT_TRUE(got && *got);
  EXPECT_TRUE((*got)->body.is_null());
  EXPECT_EQ((*got)->title, "t");
  EXPECT_EQ((*got)->mode, "Chat");  // the column default
}

TEST_F(ConversationsTest, AWronglyTypedRowFailsTheListButOnlyItsOwnGet) {
  {
    auto conn = store::lock_store_connection(store());
    ASSERT_TRUE(upsert_conversation(*conn, conversation("good", "2024-01-01")));
    ASSERT_TRUE(upsert_conversation(*conn, conversation("bad", "2024-01-02")));
  }
  // X'2A' is a blob literal. SQLite keeps a blob as it is even in a TEXT column, so the title now
  // has the wrong type.
  exec("UPDATE agent_conversations SET title = X'2A' WHERE id = 'bad'");
  auto conn = store::lock_store_connection(store());
  auto listed = list_conversations(*conn, 100);
  // One unreadable row fails the whole list instead of being left out. The index in the message
  // counts from 0, so title, the second column, is 1.
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().to_string(),
            "SQLite error: Invalid column type Blob at index: 1, name: title");
  // This tests the outer result: the bad row gives an error, not "not found".
  EXPECT_FALSE(get_conversation(*conn, "bad"));
  EXPECT_TRUE(get_conversation(*conn, "good"));
}

TEST_F(ConversationsTest, DeletesTakeTheToolEventsWithThem) {
  {
    auto conn = store::lock_store_connection(store());
    // The upserts come first because they also create the agent_tool_events table that the inserts
    // below need.
    ASSERT_TRUE(upsert_conversation(*conn, conversation("c1", "1")));
    ASSERT_TRUE(upsert_conversation(*conn, conversation("c2", "2")));
  }
  // Nothing in the host writes tool events; plant some the way another writer would.
  exec(R"sql(
    INSERT INTO agent_tool_events VALUES ('e1', 'c1', 'zelk_read_file', 'inv-1', 1, 'ok', '2024-01-01');
    INSERT INTO agent_tool_events VALUES ('e2', 'c1', 'zelk_grep', NULL, 0, 'failed', '2024-01-02');
    INSERT INTO agent_tool_events VALUES ('e3', 'c2', 'zelk_glob', NULL, 1, 'ok', '2024-01-03');
  )sql");

  auto conn = store::lock_store_connection(store());
  auto events = list_tool_events(*conn, "c1", 12);
  ASSERT_TRUE(events) << events.error().to_string();
  ASSERT_EQ(events->size(), 2u);
  // Events are listed newest first: e2 of 2 January stands before e1 of 1 January, although it was
  // inserted later. Its NULL invocation id reads as absent and its 0 as failure.
  EXPECT_EQ((*events)[0].id, "e2");
  EXPECT_FALSE((*events)[0].success);
  EXPECT_EQ((*events)[0].invocation_id, std::nullopt);
  EXPECT_EQ((*events)[1].tool_name, "zelk_read_file");
  EXPECT_TRUE((*events)[1].success);
  EXPECT_EQ((*events)[1].invocation_id, "inv-1");
  EXPECT_EQ(list_tool_events(*conn, "c1", 1)->size(), 1u);

  EXPECT_EQ(delete_conversation(*conn, "c1"), true);
  EXPECT_TRUE(list_tool_events(*conn, "c1", 12)->empty());
  // Deleting c1 must leave the events of the other conversation alone.
  EXPECT_EQ(list_tool_events(*conn, "c2", 12)->size(), 1u);

  // The count is of conversations, not events: only c2 is left, and its event goes with it.
  EXPECT_EQ(delete_all_conversations(*conn), 1u);
  EXPECT_TRUE(list_tool_events(*conn, "c2", 12)->empty());
}

TEST_F(ConversationsTest, ToolEventWithANonIntegerSuccessFailsTheList) {
  {
    auto conn = store::lock_store_connection(store());
    ASSERT_TRUE(upsert_conversation(*conn, conversation("c1", "1")));
  }
  // 'yes' cannot be turned into a number, so SQLite stores it as text. Reading it as the success
  // flag must fail instead of guessing a value.
  exec("INSERT INTO agent_tool_events VALUES ('e1', 'c1', 't', NULL, 'yes', 's', 'x')");
  auto conn = store::lock_store_connection(store());
  EXPECT_FALSE(list_tool_events(*conn, "c1", 12));
}

}  // namespace
}  // namespace zelk::conversation
