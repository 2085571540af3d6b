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
// This host is the store's only writer (the data folder is locked at start), so a row made
// here is never one another process wrote meanwhile.
protocol::Result<void> persist_conversation(core::CoreService& core, AgentHostState& state,
                                            std::string_view id, SaveSync sync = SaveSync::Flushed);

// Brings a stored conversation into the table: true when the table holds the id afterwards,
// false when neither the table nor the store has it. A stored body that does not read as a
// conversation fails with the reader's error and stays as it is in the store.
protocol::Result<bool> load_stored_conversation(core::CoreService& core, AgentHostState& state,
                                                std::string_view id);

// Makes sure the table holds the id: already there, loaded from the store, or created as
// "New conversation" and saved (a failed save is ignored). An entry that appeared in the table
// meanwhile is kept, never replaced. A stored body that does not read as a conversation fails
// with the reader's error and stays as it is in the store.
protocol::Result<void> load_or_create_conversation(core::CoreService& core, AgentHostState& state,
                                                   std::string_view id);

}  // namespace zelk::agent_state
