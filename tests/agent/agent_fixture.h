/*
 * Gives agent command tests a context to dispatch against and short helpers around it. SetUp
 * builds the host services, then the store if one is wanted, then the core service and the agent
 * state. Tests send commands with ok or error, which both go through call, and the other helpers
 * prepare or read back conversations in the store or in the state's own table.
 */
#pragma once
// A real core service and a real agent host state over a fresh folder, with a real store
// attached (or none, for the "store not available" paths), and the agent stop to call.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/dispatcher.h"
#include "agent_state/state.h"
#include "conversation/conversations.h"
#include "conversation/records.h"
#include "core/service.h"
#include "services/host_services.h"
#include "store/store.h"
#include "support/core_store.h"
#include "support/temp_folder.h"

namespace zelk::agent::testing {

using nlohmann::json;

class AgentTest : public ::testing::Test {
 protected:
  // Asked from SetUp and not from a constructor, where a subclass's override would not yet take
  // effect.
  virtual bool with_store() const { return true; }

  void SetUp() override {
    services_ = std::make_shared<services::HostServices>(folder_.path());
    if (with_store()) {
      // With core's tables, so tests can open workspaces whose folders conversations use.
      store_ = zelk::testing::attach_core_store(*services_, folder_.path());
      ASSERT_TRUE(store_);
    }
    ctx_.core = std::make_shared<core::CoreService>(services_);
    auto state = agent_state::open_agent_host_state(folder_.path() / "credentials");
    ASSERT_TRUE(state) << state.error();
    ctx_.state = *state;
  }

  // A command this stop must handle.
  protocol::Answer call(std::string_view cmd, const json& args = nullptr) {
    auto answer = dispatch_agent_command(cmd, args, ctx_);
    // An empty outer result means the dispatcher did not take the command. As an ordinary error it
    // makes ok fail, and error returns the "declined: " text for the test to compare.
    if (!answer) return std::unexpected(protocol::Error("declined: " + std::string(cmd)));
    return std::move(*answer);
  }
  json ok(std::string_view cmd, const json& args = nullptr) {
    auto answer = call(cmd, args);
    // GoogleTest evaluates the streamed text only when the check fails, so error() is not read
    // from a successful answer.
    EXPECT_TRUE(answer) << cmd << " " << args.dump() << ": " << answer.error();
    return answer ? *answer : json();
  }
  std::string error(std::string_view cmd, const json& args = nullptr) {
    auto answer = call(cmd, args);
    EXPECT_FALSE(answer) << cmd << " " << args.dump() << " answered " << answer->dump();
    return answer ? "" : answer.error().text;
  }

  // Saves a conversation of `messages` user messages as a row, updated at `updated_at`.
  void store_conversation(const std::string& id, const std::string& title,
                          const std::string& updated_at, int messages = 0) {
    conversation::Conversation c = conversation::new_conversation(id, title);
    for (int i = 0; i < messages; ++i) {
      c.messages.push_back({"m" + std::to_string(i),
                            conversation::Role::User,
                            "message " + std::to_string(i),
                            c.created_at,
                            {},
                            {}});
    }
    c.updated_at = updated_at;
    store_row(c);
  }
  void store_row(const conversation::Conversation& c) {
    conversation::ConversationRow row{
        c.id,         c.title,      c.workspace_id,
        "Chat",       c.model,      c.provider,
        c.created_at, c.updated_at, conversation::write_conversation(c)};
    auto conn = store::lock_store_connection(*store_);
    ASSERT_TRUE(conversation::upsert_conversation(*conn, row));
  }
  void exec(const std::string& sql) {
    auto conn = store::lock_store_connection(*store_);
    ASSERT_TRUE(conn->execute_batch(sql));
  }
  std::optional<conversation::ConversationRow> stored(const std::string& id) {
    auto conn = store::lock_store_connection(*store_);
    auto row = conversation::get_conversation(*conn, id);
    // ASSERT_TRUE needs a void function, so this helper checks with EXPECT_TRUE. An empty result
    // means no such row, unless the test has also failed here.
    EXPECT_TRUE(row);
    return row ? *row : std::nullopt;
  }
  bool in_table(const std::string& id) { return ctx_.state->conversations.lock()->contains(id); }

  // Declared first, so it is built before and destroyed after the services, store and context that
  // use its path.
  zelk::testing::TempFolder folder_;
  std::shared_ptr<services::HostServices> services_;
  std::shared_ptr<store::PersistenceStore> store_;
  AgentContext ctx_;
};

// The store pointer stays null here, so these tests must not call store_conversation, store_row,
// exec or stored, which dereference it.
class AgentWithoutStore : public AgentTest {
 protected:
  bool with_store() const override { return false; }
};

}  // namespace zelk::agent::testing
