// The chat panel's conversation list: history, get, search and clear over a real store, and
// the conversation table in front of it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent_fixture.h"
#include "agent_state/conversation_access.h"

namespace zelk::agent::testing {
namespace {

// The fixed width makes text order the same as time order: 104 gives 00:01:44, which sorts after
// 00:01:43 for 103. Minutes are not carried into hours, so i has to stay below 3600.
std::string stamp(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "2026-01-01T00:%02d:%02d+00:00", i / 60, i % 60);
  return buf;
}

TEST_F(AgentTest, HistoryListsNewestFirstAtMostAHundredAndCountsMessages) {
  // Rows c0 to c104 get 0, 1 or 2 messages in turn, c104 being the newest. Of these 105 the oldest
  // five drop out, so the list runs from c104 down to c5.
  for (int i = 0; i < 105; ++i) store_conversation("c" + std::to_string(i), "t", stamp(i), i % 3);
  // c104 was stored with 104 % 3 = 2 messages. With a body that is no JSON it must still be
  // listed, with a count of 0.
  exec("UPDATE agent_conversations SET body = 'not json' WHERE id = 'c104'");
  const json rows = ok("agent_chat_history", {{"limit", 1}});  // arguments are not read
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows[0], (json{{"id", "c104"},
                           {"message_count", 0},
                           {"title", "t"},
                           {"updated_at", stamp(104)},
                           {"workspace_id", nullptr}}));
  EXPECT_EQ(rows[1]["id"], "c103");
  // 103 % 3 = 1, so the count comes from the stored body.
  EXPECT_EQ(rows[1]["message_count"], 1);
  EXPECT_EQ(rows[99]["id"], "c5");
}

TEST_F(AgentTest, SearchMatchesTitlesAndBodiesInAsciiCaseAndHonoursItsLimit) {
  store_conversation("a", "Build the parser", stamp(3), 1);
  store_conversation("b", "Zürich notes", stamp(2));
  store_conversation("c", "empty", stamp(1));
  // Keeps the hits in answer order, so the comparisons below check the newest-first order as well
  // as the matching.
  auto ids = [&](const json& args) {
    std::vector<std::string> out;
    for (const auto& hit : ok("agent_chat_search", args)) out.push_back(hit["id"]);
    return out;
  };
  using Ids = std::vector<std::string>;
  // No arguments and an empty query both match every row.
  EXPECT_EQ(ids(nullptr), (Ids{"a", "b", "c"}));
  EXPECT_EQ(ids({{"query", ""}}), (Ids{"a", "b", "c"}));
  EXPECT_EQ(ids({{"query", "PARSER"}}), Ids{"a"});
  EXPECT_EQ(ids({{"q", "content"}}), Ids{"a"});  // the body's keys count
  EXPECT_EQ(ids({{"query", "ZÜRICH"}}), Ids{});  // only ASCII letters fold
  EXPECT_EQ(ids({{"query", "zürich"}}), Ids{"b"});
  // A query that is not text is passed over and q is read in its place.
  EXPECT_EQ(ids({{"query", 5}, {"q", "EMPTY"}}), Ids{"c"});
  EXPECT_EQ(ids({{"limit", 0}}), Ids{});
  EXPECT_EQ(ids({{"limit", 2}}), (Ids{"a", "b"}));
  // A negative, fractional, text or null limit is neither an error nor a zero: all three rows come
  // back, as with no limit given.
  for (const json& limit : {json(-5), json(2.5), json("2"), json(nullptr)}) {
    EXPECT_EQ(ids({{"limit", limit}}).size(), 3u) << limit;
  }
  EXPECT_EQ(ok("agent_chat_search", {{"query", "parser"}})[0],
            (json{{"id", "a"},
                  {"snippet", "Build the parser"},
                  {"title", "Build the parser"},
                  {"updated_at", stamp(3)}}));
}

TEST_F(AgentTest, SearchLooksAtTheNewestTwoHundredOnly) {
  for (int i = 0; i < 210; ++i) store_conversation("c" + std::to_string(i), "t", stamp(i));
  // Without a query every row matches, so only the bound on rows looked at can bring 210 down to
  // 200. A larger limit does not lift it.
  EXPECT_EQ(ok("agent_chat_search", {{"limit", 1000}}).size(), 200u);
}

TEST_F(AgentTest, ClearOneOrAllAndRefuseAnIdThatIsNoText) {
  store_conversation("a", "A", stamp(1));
  store_conversation("b", "B", stamp(2));
  // One event for each conversation, so that clearing "a" can be seen to take its tool events
  // along.
  exec(
      "INSERT INTO agent_tool_events (id, conversation_id, tool_name, summary, created_at) "
      "VALUES ('e1', 'a', 'zelk_read_file', 's', 'x'), ('e2', 'b', 'zelk_glob', 's', 'x')");
  // The get also brings "a" into the table, so the refusals and the clear below are checked
  // against both places that hold it.
  ASSERT_TRUE(ok("agent_chat_get", {{"id", "a"}}).is_object());
  ASSERT_TRUE(in_table("a"));

  // Only naming no conversation at all clears them all.
  for (const json& bad :
       {json{{"id", 7}}, json{{"conversation_id", json::array()}}, json{{"conversationId", false}},
        json{{"conversation_id", nullptr}}, json{{"id", ""}},
        json{{"id", "a"}, {"conversationId", ""}}, json("a"), json::array({"a"})}) {
    // A key that is present but holds no usable text is refused even beside a good one, as with id
    // "a" and an empty conversationId. Arguments that are neither an object nor null are refused
    // too. Falling through to "clear all" here would lose every chat.
    EXPECT_EQ(error("agent_chat_clear", bad), "conversation_id required") << bad;
  }
  EXPECT_TRUE(stored("a") && stored("b"));
  EXPECT_TRUE(in_table("a"));

  EXPECT_EQ(ok("agent_chat_clear", {{"conversationId", "a"}}), nullptr);
  EXPECT_FALSE(stored("a"));
  EXPECT_FALSE(in_table("a"));
  EXPECT_TRUE(stored("b"));
  {
    // The block gives the connection back before the next commands go to the store.
    auto conn = store::lock_store_connection(*store_);
    auto events = conversation::list_tool_events(*conn, "a", 10);
    // The result is tested before it is read, so a failed query fails the check instead of being
    // taken for an empty list.
    EXPECT_TRUE(events && events->empty());
  }
  // Clearing an id that has no row succeeds, so a caller may repeat a clear.
  EXPECT_EQ(ok("agent_chat_clear", {{"id", "never-stored"}}), nullptr);
  // An empty object names no conversation, so this one takes "b", the last row left.
  EXPECT_EQ(ok("agent_chat_clear", json::object()), nullptr);
  EXPECT_FALSE(stored("b"));
  EXPECT_EQ(ok("agent_chat_history").size(), 0u);
}

// Every turn binds its conversation's route; clearing the chat drops it, unless a turn still
// runs there or a tool loop waits there, whose subagents must keep the route the user chose.
TEST_F(AgentTest, ClearDropsTheRouteOfTheClearedChatsButNotOfOnesInUse) {
  auto& state = *ctx_.state;
  // These ids have routes but no stored rows, which shows that dropping a route does not depend on
  // finding a row.
  for (const char* id : {"done", "other", "running", "paused", "later"}) {
    state.turn_bindings.lock()->insert_or_assign(
        id, agent_state::TurnBinding{"openai", "m", "http://127.0.0.1:9/v1"});
  }
  // An entry in this table marks a turn as running, and one in paused_tool_loops marks a loop as
  // waiting. A clear has to look at both before it drops a route.
  state.cancel_handles.lock()->insert_or_assign("running", runtime::CancellationToken{});
  state.paused_tool_loops.lock()->insert_or_assign("paused", agent_state::PausedToolLoop{});
  // Gives the ids in the order of the table's keys, which is why the expected lists are
  // alphabetical.
  const auto bound = [&] {
    std::vector<std::string> ids;
    for (const auto& [id, binding] : *state.turn_bindings.lock()) ids.push_back(id);
    return ids;
  };
  using Ids = std::vector<std::string>;

  // All four clears answer null, also where the route is kept or was not there. Only "done" loses
  // its route.
  for (const char* id : {"done", "running", "paused", "never-bound"}) {
    EXPECT_EQ(ok("agent_chat_clear", {{"conversation_id", id}}), nullptr) << id;
  }
  EXPECT_EQ(bound(), (Ids{"later", "other", "paused", "running"}));

  // Clearing everything follows the same rule for each route: "later" and "other" go, the two in
  // use stay.
  EXPECT_EQ(ok("agent_chat_clear", json::object()), nullptr);
  EXPECT_EQ(bound(), (Ids{"paused", "running"}));

  // Once the turn has ended and the loop has gone, the next clear takes theirs too.
  state.cancel_handles.lock()->clear();
  state.paused_tool_loops.lock()->clear();
  // Naming one id drops that route only. The route of "paused" is free to go by now but waits for
  // a clear that covers it.
  EXPECT_EQ(ok("agent_chat_clear", {{"id", "running"}}), nullptr);
  EXPECT_EQ(bound(), Ids{"paused"});
  EXPECT_EQ(ok("agent_chat_clear"), nullptr);
  EXPECT_EQ(bound(), Ids{});
}

TEST_F(AgentTest, GetFromTableOrStoreAndTheReducedViewOfAnUnreadableBody) {
  EXPECT_EQ(error("agent_chat_get", {{"id", 3}}), "conversation_id required");
  EXPECT_EQ(error("agent_chat_get", {{"id", "nope"}}), "Conversation not found: nope");

  // A body that can be read gives the full view, with the mode in lower case and a session_memory
  // key. The reduced view further down has neither.
  store_conversation("a", "A", stamp(1), 2);
  const json view = ok("agent_chat_get", {{"conversation_id", "a"}});
  EXPECT_EQ(view["mode"], "chat");
  EXPECT_EQ(view["messages"].size(), 2u);
  EXPECT_EQ(view["messages"][0]["role"], "user");
  EXPECT_TRUE(view.contains("session_memory"));
  // Reading from the store has put the conversation in the table, where later calls find it.
  EXPECT_TRUE(in_table("a"));

  // The body is valid JSON, but its messages are numbers and its id is no text, so no conversation
  // can be made of it. The view then takes id, title, mode and times from the row's columns and
  // only the messages from the body, which is why id is "odd" and not 5.
  exec(
      "INSERT INTO agent_conversations (id, title, mode, created_at, updated_at, body) VALUES "
      "('odd', 'Odd', 'Plan', 'c', 'u', '{\"messages\":[1,2],\"id\":5}')");
  EXPECT_EQ(ok("agent_chat_get", {{"id", "odd"}}), (json{{"created_at", "c"},
                                                         {"id", "odd"},
                                                         {"messages", {1, 2}},
                                                         {"mode", "Plan"},
                                                         {"title", "Odd"},
                                                         {"updated_at", "u"}}));
  // It stays out of the table, so nothing later can save a reduced copy over the stored body.
  EXPECT_FALSE(in_table("odd"));
}

TEST_F(AgentTest, LoadOrCreateKeepsAStoredBodyItCannotRead) {
  auto& core = *ctx_.core;
  auto& state = *ctx_.state;
  // An unknown id is created in the table and written to the store in the same call.
  ASSERT_TRUE(agent_state::load_or_create_conversation(core, state, "new"));
  auto row = stored("new");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title, "New conversation");
  EXPECT_EQ(row->mode, "Chat");
  // Found in the table the second time: nothing is written again.
  exec("DELETE FROM agent_conversations WHERE id = 'new'");
  // With the row deleted by hand, any write by this second call would bring it back.
  ASSERT_TRUE(agent_state::load_or_create_conversation(core, state, "new"));
  EXPECT_FALSE(stored("new"));

  exec(
      "INSERT INTO agent_conversations (id, title, mode, created_at, updated_at, body) VALUES "
      "('odd', 'Odd', 'Chat', 'c', 'u', '{\"messages\":\"many\"}')");
  // Text in place of the message list has to end in an error. Starting a fresh conversation under
  // this id would save it over a body that someone may still recover.
  auto loaded = agent_state::load_or_create_conversation(core, state, "odd");
  ASSERT_FALSE(loaded);
  EXPECT_FALSE(loaded.error().text.empty());
  EXPECT_FALSE(in_table("odd"));
  EXPECT_EQ(stored("odd")->body, (json{{"messages", "many"}}));
  EXPECT_EQ(stored("odd")->title, "Odd");
}

TEST_F(AgentWithoutStore, StoreCommandsSayStoreNotAvailableAndTheTableStillServes) {
  for (const char* cmd : {"agent_chat_history", "agent_chat_search", "agent_chat_clear"}) {
    EXPECT_EQ(error(cmd), "store not available") << cmd;
  }
  EXPECT_EQ(error("agent_chat_get", {{"id", "x"}}), "store not available");
  // Without a store the new conversation lives in the table alone, and that counts as success.
  ASSERT_TRUE(agent_state::load_or_create_conversation(*ctx_.core, *ctx_.state, "mem"));
  // The missing store is reported before the table is touched, so the failed clear leaves "mem" in
  // place and the get below can still answer from there.
  EXPECT_EQ(error("agent_chat_clear", {{"id", "mem"}}), "store not available");
  EXPECT_TRUE(in_table("mem"));
  EXPECT_EQ(ok("agent_chat_get", {{"id", "mem"}})["title"], "New conversation");
}

}  // namespace
}  // namespace zelk::agent::testing

namespace zelk::agent::testing {
namespace {

// A turn that creates the conversation while a reader has it out of the store: the reader
// must not put its older copy (or a fresh empty one) over the turn's entry.
class RivalEntry : public AgentTest {
 protected:
  // The base set-up runs first because the hook is placed on the state it builds. The hook fires
  // after the store has been read and before the result goes into the table, which is the gap a
  // real turn could slip into.
  void SetUp() override {
    AgentTest::SetUp();
    ctx_.state->after_store_read_for_tests = [this](std::string_view id) {
      conversation::Conversation rival = conversation::new_conversation(std::string(id), "Rival");
      // One message tells the rival from a fresh conversation, which has none.
      rival.messages.push_back({"r1", conversation::Role::User, "from the turn", "t", {}, {}});
      ctx_.state->conversations.lock()->insert_or_assign(std::string(id), rival);
    };
  }
  std::string table_title(const std::string& id) {
    auto table = ctx_.state->conversations.lock();
    // A find leaves the table as it is; indexing with a missing id would add an entry and spoil
    // the check.
    auto it = table->find(id);
    return it == table->end() ? "<none>" : it->second.title;
  }
};

TEST_F(RivalEntry, FetchKeepsAndAnswersTheEntryThatAppeared) {
  store_conversation("a", "Stored", "2026-01-01T00:00:00+00:00", 1);
  // The answer has to be the entry now in the table, not the copy just read, or the panel would
  // show something other than what the turn works on.
  const json view = ok("agent_chat_get", {{"id", "a"}});
  EXPECT_EQ(view["title"], "Rival");
  EXPECT_EQ(table_title("a"), "Rival");
}

TEST_F(RivalEntry, LoadOrCreateNeitherReplacesNorSavesOverIt) {
  store_conversation("a", "Stored", "2026-01-01T00:00:00+00:00", 1);
  ASSERT_TRUE(agent_state::load_or_create_conversation(*ctx_.core, *ctx_.state, "a"));
  EXPECT_EQ(table_title("a"), "Rival");

  // No row: the fresh "New conversation" gives way too, and what is saved is the rival.
  ASSERT_TRUE(agent_state::load_or_create_conversation(*ctx_.core, *ctx_.state, "b"));
  // The table, the saved title and the saved message count are all checked, since a save of the
  // fresh copy could go wrong in the store alone.
  EXPECT_EQ(table_title("b"), "Rival");
  EXPECT_EQ(stored("b")->title, "Rival");
  EXPECT_EQ(stored("b")->body["messages"].size(), 1u);
}

}  // namespace
}  // namespace zelk::agent::testing

namespace zelk::agent::testing {
namespace {

TEST_F(AgentTest, ASaveThatCopiedEarlierNeverLandsLast) {
  // Done before the hooks are set, so the save that creates the conversation does not set them
  // off.
  ASSERT_TRUE(agent_state::load_or_create_conversation(*ctx_.core, *ctx_.state, "c"));
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by the mutex and tested by the wait, so a notification sent before the wait begins is
  // not lost.
  bool later_waiting_or_done = false;
  auto settle = [&] {
    std::lock_guard lock(mutex);
    later_waiting_or_done = true;
    changed.notify_all();
  };
  // Reports that a save has found another one in progress and is about to wait for it. In the
  // ordered case this is what lets the first save go on.
  ctx_.state->save_waiting_for_tests = [&](std::string_view) { settle(); };
  std::thread later;
  bool first = true;
  // The later save passes through this hook as well. Only the first call may start a thread,
  // otherwise the second would start another and wait in its turn.
  ctx_.state->after_save_copy_for_tests = [&](std::string_view) {
    if (!first) return;
    first = false;
    // A newer change and its save start while this save holds its older copy; this save
    // goes on once that one waits for it (or, were saves unordered, has already written).
    {
      // The block lets go of the table before the thread starts, because the later save has to
      // read it.
      auto table = ctx_.state->conversations.lock();
      table->at("c").messages.push_back({"m1", conversation::Role::User, "newer", "t", {}, {}});
    }
    // The settle after the save covers the case in which it did not have to wait; without it the
    // first save would hang instead of failing the test.
    later = std::thread([&] {
      EXPECT_TRUE(agent_state::persist_conversation(*ctx_.core, *ctx_.state, "c"));
      settle();
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return later_waiting_or_done; });
  };
  // The hook runs inside this call, so the thread exists by the time it returns and can be joined.
  // The row is read only after both saves are done.
  ASSERT_TRUE(agent_state::persist_conversation(*ctx_.core, *ctx_.state, "c"));
  later.join();
  // The first save copied zero messages and the later one has one, so a count of 1 means that the
  // newer copy was written last.
  EXPECT_EQ(stored("c")->body["messages"].size(), 1u);
}

}  // namespace
}  // namespace zelk::agent::testing
