// Opening the agent host state: only the credential store can fail it, and the state
// folder is the credentials folder's parent.
#include "agent_state/state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/temp_folder.h"

namespace zelk::agent_state {
namespace {

namespace fs = std::filesystem;

TEST(AgentHostState, AShortKeyFileFailsAndAFreshFolderOpens) {
  testing::TempFolder folder;
  fs::create_directories(folder.path() / "bad");
  // The unnamed stream closes at the end of this statement, so the five bytes are in the file
  // before the store opens it.
  std::ofstream(folder.path() / "bad" / "credential.key") << "short";
  auto broken = open_agent_host_state(folder.path() / "bad");
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().empty());

  // Neither data nor credentials exists yet. Opening has to create them along with a new key file,
  // which is checked below.
  auto opened = open_agent_host_state(folder.path() / "data" / "credentials");
  ASSERT_TRUE(opened) << opened.error();
  // The first star reaches the pointer in the result and the second the state itself. `opened`
  // owns it and must outlive this reference.
  auto& state = **opened;
  EXPECT_EQ(state.state_dir(), folder.path() / "data");
  EXPECT_EQ(state.efficiency_ledger.lock()->path,
            folder.path() / "data" / "agent-chat-efficiency.jsonl");
  EXPECT_TRUE(state.efficiency_ledger.lock()->enabled);
  EXPECT_TRUE(fs::exists(folder.path() / "data" / "credentials" / "credential.key"));
  EXPECT_TRUE(state.conversations.lock()->empty());
  EXPECT_TRUE(state.cancel_handles.lock()->empty());
  EXPECT_TRUE(state.paused_tool_loops.lock()->empty());
  EXPECT_TRUE(state.pending_questions.lock()->empty());
  EXPECT_TRUE(state.turn_bindings.lock()->empty());
  ASSERT_NE(state.tool_runner, nullptr);
  EXPECT_TRUE(state.tool_runner->options().auto_approve_safe);
}

TEST(AgentHostState, ATrailingSlashNamesTheSameFolder) {
  testing::TempFolder folder;
  // For a path ending in a slash, parent_path only removes the slash and would give the
  // credentials folder itself. The slash has to be dealt with first for the state folder to come
  // out as its parent.
  auto opened = open_agent_host_state(folder.path().string() + "/credentials/");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->state_dir(), folder.path());
}

TEST(AgentHostState, SecretsSurviveAReopen) {
  testing::TempFolder folder;
  {
    // The block drops the first state before the second one opens, so the secret can only come
    // from disk and the key file must be reused, not made anew.
    auto state = open_agent_host_state(folder.path() / "credentials").value();
    ASSERT_TRUE(state->lock_credentials()->put_credential("k", credentials::CredentialKind::generic,
                                                          "label", "s3cret"));
  }
  auto state = open_agent_host_state(folder.path() / "credentials").value();
  EXPECT_EQ(state->lock_credentials()->get_credential_secret("k").value_or(""), "s3cret");
}

// The quiet-spell copy keeps every loaded conversation as it was, in storage of its own, and
// leaves a table that someone holds alone.
TEST(AgentHostState, CompactingTheLoadedConversationsKeepsThemWholeAndSkipsAHeldTable) {
  testing::TempFolder folder;
  auto state = open_agent_host_state(folder.path() / "credentials").value();
  for (const char* id : {"c1", "c2"}) {
    auto conversation = conversation::new_conversation(id, std::string("title of ") + id);
    for (int i = 0; i < 40; ++i) {
      conversation::push_conversation_message(
          conversation, {"message-id-" + std::to_string(i), conversation::Role::Tool,
                         std::string(200, static_cast<char>('a' + i % 26)), "now",
                         "call-" + std::to_string(i), "zelk_read_file"});
    }
    state->conversations.lock()->emplace(id, std::move(conversation));
  }
  // A full copy of the table, taken under a lock that ends with this statement, to compare the
  // contents with after the compaction.
  const auto before = *state->conversations.lock();
  // Gives the address of c1's message buffer, which tells whether the messages were moved to new
  // storage. The address is only compared, as the old buffer may be gone by then.
  const auto storage = [&] { return state->conversations.lock()->at("c1").messages.data(); };
  const auto* first_storage = storage();

  {
    auto held = state->conversations.lock();
    // The call runs on another thread while this one holds the table. It has to give up rather
    // than wait, since a wait for the lock would leave join, and so the test, hanging.
    std::thread([&] { compact_loaded_conversations(*state); }).join();
  }
  // `held` is released by now. storage() takes the lock itself, so it must not be called inside
  // the block above.
  EXPECT_EQ(storage(), first_storage);

  // With the table free the same call does its work: the buffer address changes while the contents
  // stay equal to the copy.
  compact_loaded_conversations(*state);
  EXPECT_NE(storage(), first_storage);
  EXPECT_EQ(*state->conversations.lock(), before);
}

}  // namespace
}  // namespace zelk::agent_state
