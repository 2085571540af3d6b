/*
 * Builds the shared host state around an opened credential store and does upkeep on its tables:
 * dropping turn routes no longer in use and moving loaded conversations into fresh storage. The
 * store is opened before the state is built, so a failed opening creates no state.
 */
#include "agent_state/state.h"

#include "runtime/allocator.h"
#include "runtime/files.h"

namespace zelk::agent_state {

// Members are set in declaration order: the run store loads from the folder set just before it,
// and the parameter is moved into credentials_ only after that folder was read from it, so
// state_dir_ must use the member.
AgentHostState::AgentHostState(std::shared_ptr<credentials::CredentialsService> credentials)
    : tool_runner(tools::new_tool_runner()),
      orchestration_dir(credentials->state_folder()),
      orchestration_runs(orchestration::load_orchestration_runs(orchestration_dir)),
      mcp_approvals(orchestration_dir.empty() ? std::filesystem::path()
                                              : orchestration_dir / mcp::kMcpApprovalsFile),
      credentials_(std::move(credentials)),
      state_dir_(credentials_->state_folder()) {
  efficiency_ledger.lock()->path = state_dir_ / kEfficiencyLedgerFile;
}

void forget_turn_bindings(AgentHostState& state, std::optional<std::string_view> conversation_id) {
  // A turn registers its token before it binds its route: with the token table held, a turn
  // either is seen running here or binds after the erase.
  auto running = state.cancel_handles.lock();
  // All three locks stay held to the end, so what in_use answers cannot change before the erase.
  auto paused = state.paused_tool_loops.lock();
  auto bindings = state.turn_bindings.lock();
  const auto in_use = [&](std::string_view id) {
    return running->contains(id) || paused->contains(id);
  };
  if (conversation_id) {
    if (!in_use(*conversation_id)) {
      if (auto it = bindings->find(*conversation_id); it != bindings->end()) bindings->erase(it);
    }
    return;
  }
  std::erase_if(*bindings, [&](const auto& entry) { return !in_use(entry.first); });
}

void compact_loaded_conversations(AgentHostState& state) {
  ConversationTable<conversation::Conversation> old;  // freed once the lock is let go
  // Tried, not waited for; the guard ends with the if, before old is destroyed.
  if (auto table = state.conversations.try_lock()) {
    old = runtime::renew_storage(**table);
  }
}

std::expected<std::shared_ptr<AgentHostState>, std::string> open_agent_host_state(
    const std::filesystem::path& credentials_folder) {
  auto store = credentials::open_file_credential_backend(credentials_folder);
  if (!store) return std::unexpected(store.error().to_string());
  // "a/credentials/" names the same folder as "a/credentials".
  std::filesystem::path folder = credentials_folder;
  // A trailing slash leaves no filename, and parent_path then strips just the slash; a bare root
  // has no relative path and is kept.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  std::filesystem::path parent = folder.parent_path();
  if (parent.empty()) parent = folder;
  return std::make_shared<AgentHostState>(
      std::make_shared<credentials::CredentialsService>(std::move(*store), std::move(parent)));
}

}  // namespace zelk::agent_state
