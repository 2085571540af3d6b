#pragma once
// The conversation table of the agent host state in front of the store: reading one
// conversation for the front end, making sure one is loaded, and saving one.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "agent_state/state.h"
#include "protocol/answer.h"
#include "store/sqlite.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::agent_state {

// The conversation id of a request: the first text under conversation_id, conversationId,
// id.
std::optional<std::string> conversation_id_arg(const nlohmann::json& args);

// The conversation view of the id in `args`: from the table, else from the store (a
// readable body is loaded into the table; an unreadable one is answered as the row's
// reduced object and left out of it; an entry that appeared in the table meanwhile is kept and
// answered). "conversation_id required", "store not available",
// "Conversation not found: <id>" or the store's error text.
protocol::Answer fetch_conversation(const nlohmann::json& args, core::CoreService& core,
                                    AgentHostState& state);

// A save is deferred where a flushed one always follows, as the save of a turn's end follows
// those of its rounds.
using store::SaveSync;

// Writes the table's copy of the conversation into the store. Succeeds without effect when
// there is no store or the table does not hold the id; otherwise the store's error text.
// The first save of an unchecked conversation (load_turn_conversation) writes only where the
// store has no row for the id; where it has one, the table's entry is dropped, the row is
// left as it is, and the save fails with an error found_stored_elsewhere knows.
protocol::Result<void> persist_conversation(core::CoreService& core, AgentHostState& state,
                                            std::string_view id, SaveSync sync = SaveSync::Flushed);
bool found_stored_elsewhere(const protocol::Error& error);

// Brings a stored conversation into the table: true when the table holds the id afterwards,
// false when neither the table nor the store has it. A stored body that does not read as a
// conversation fails with the reader's error and stays as it is in the store.
protocol::Result<bool> load_stored_conversation(core::CoreService& core, AgentHostState& state,
                                                std::string_view id);

// Where a turn's conversation is to come from.
enum class TurnConversation {
  InTable,    // the table holds it, taken from the store if need be
  NotStored,  // the store was asked and holds no row for the id
  NotAsked,   // the store's ids, as read once, hold none: the store was not asked for the row
};

// For a turn on a given id: load_stored_conversation, except that the store is asked for the
// row only where its ids may hold it. A conversation made for NotAsked is marked unchecked
// (stored_ids) in the same hold of the table that makes it, until its first save.
protocol::Result<TurnConversation> load_turn_conversation(core::CoreService& core,
                                                          AgentHostState& state,
                                                          std::string_view id);

// Makes sure the table holds the id: already there, loaded from the store, or created as
// "New conversation" and saved (a failed save is ignored). An entry that appeared in the table
// meanwhile is kept, never replaced. A stored body that does not read as a conversation fails
// with the reader's error and stays as it is in the store.
protocol::Result<void> load_or_create_conversation(core::CoreService& core, AgentHostState& state,
                                                   std::string_view id);

}  // namespace zelk::agent_state
