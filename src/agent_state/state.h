#pragma once
// AgentHostState: the agent side of the host's in-process state, built once at start-up and
// shared by every agent command and every turn: the credential store, the conversations
// this process has loaded, the per-conversation tables of running, paused and waiting
// turns, the efficiency ledger's place, the membership state and the orchestration runs. Each
// part has its own lock.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_state/ask_user.h"
#include "conversation/records.h"
#include "credentials/service.h"
#include "mcp/approvals.h"
#include "membership/state.h"
#include "orchestration/run_store.h"
#include "provider/kinds.h"
#include "provider/request.h"
#include "runtime/cancellation.h"
#include "runtime/guarded.h"
#include "tools/runner.h"

namespace zelk::mesh {
struct MeshHostState;
}

namespace zelk::agent_state {

// What the latest turn of a conversation resolved.
struct TurnBinding {
  std::string provider;
  std::string model;
  std::string base_url;
};

// A turn whose tool loop stopped for approvals or questions: what its continuation needs.
// Approving, denying or answering a waiting call appends the call's tool message to
// `request_messages` and removes its id from `waiting_tool_call_ids`; the continuation runs
// once that list is empty.
struct PausedToolLoop {
  std::string model;
  std::string request_id;
  std::vector<provider::ChatRequestMessage> request_messages;
  // The model's call id of each pending approval (its invocation id when the call had
  // none), then the call id of each open question.
  std::vector<std::string> waiting_tool_call_ids;
  std::optional<std::string> workspace_root;
  bool tools_enabled = true;
  bool auto_handle_tools = false;
  conversation::ConversationMode mode = conversation::ConversationMode::Agent;
  // The route of the turn (with `model`): the continuation resumes on it, so the
  // conversation and the key never go to a host the user did not choose.
  provider::ProviderKind kind = provider::ProviderKind::OpenAI;
  std::string base_url;
};

// The ask-user question a conversation waits on.
struct PendingAskUser {
  std::string question_id;
  std::string conversation_id;
  std::string tool_call_id;
  std::string prompt;
  std::vector<AskUserOption> options;
  std::string request_id;
  bool multi_select = false;
  bool allow_free_text = true;
};

// Where the turn engine appends one line per turn.
struct EfficiencyLedger {
  std::filesystem::path path;
  bool enabled = true;
};

inline constexpr std::string_view kEfficiencyLedgerFile = "agent-chat-efficiency.jsonl";

template <typename T>
using ConversationTable = std::map<std::string, T, std::less<>>;

inline constexpr std::size_t kKeptEarlyCancels = 64;

class AgentHostState {
 public:
  // `credentials` carries the folder it was opened under: the data folder, or the private
  // temporary folder after a fallback.
  explicit AgentHostState(std::shared_ptr<credentials::CredentialsService> credentials);
  AgentHostState(const AgentHostState&) = delete;
  AgentHostState& operator=(const AgentHostState&) = delete;

  // The credential store, held for one store call so puts, deletes and listings of
  // concurrent requests run one after another.
  runtime::Locked<credentials::CredentialStore> lock_credentials() {
    return {credentials_mutex_, credentials_->store()};
  }
  const std::shared_ptr<credentials::CredentialsService>& credentials_service() const {
    return credentials_;
  }
  // The host data folder: the parent of the credentials folder.
  const std::filesystem::path& state_dir() const { return state_dir_; }

  runtime::Guarded<ConversationTable<runtime::CancellationToken>> cancel_handles;
  // For each conversation, the arrival number of its latest agent_chat_cancel. Requests run
  // at the same time, so a cancel read after a send may run before the send's turn
  // registers: that turn, asked for by an earlier request, then starts cancelled. Taken only
  // while cancel_handles is held; the oldest of more than kKeptEarlyCancels are dropped, as
  // the turns they could stop have started by then.
  runtime::Guarded<ConversationTable<std::uint64_t>> early_cancels;
  // Fires once, when the host stops (stop_all_turns, under the lock of cancel_handles): a
  // turn that registers afterwards starts cancelled, and tool calls run outside a turn (the
  // approval and execution commands) end with it.
  runtime::CancellationToken host_stop;
  // The terminal surface the latest turn named; host tools fall back to it.
  runtime::Guarded<std::optional<std::string>> default_terminal_surface;
  runtime::Guarded<ConversationTable<conversation::Conversation>> conversations;
  // With its defaults. Its tables keep their own locks, held for short steps only, so it
  // needs none here and a slow tool never holds up another caller.
  const std::shared_ptr<tools::ToolRunner> tool_runner;
  runtime::Guarded<EfficiencyLedger> efficiency_ledger;
  runtime::Guarded<ConversationTable<PausedToolLoop>> paused_tool_loops;
  runtime::Guarded<ConversationTable<PendingAskUser>> pending_questions;
  runtime::Guarded<ConversationTable<TurnBinding>> turn_bindings;
  // Where the runs file lives: the folder of the credential store, which is the host data
  // folder unless this host could not have it (another host holds it), so a second host never
  // writes over the first one's runs.
  const std::filesystem::path orchestration_dir;
  // Every orchestration run, read from the runs file once when the state is built.
  runtime::Guarded<orchestration::OrchestrationRunStore> orchestration_runs;
  // Which servers of workspaces' own mcp.json files the user approved; kept in the same
  // folder as the runs file.
  mcp::McpApprovals mcp_approvals;
  // The in-process agent mesh, set by start-up; empty until then.
  runtime::Guarded<std::shared_ptr<mesh::MeshHostState>> mesh;
  // The official API base and the selected official scheme of the process; the membership
  // commands, the turns and the cloud-device link read them here.
  membership::MembershipState membership;

  // Held by a save from taking its copy of a conversation until its write is done, so saves
  // reach the store in the order their copies were taken and an older copy never lands
  // last. Never taken while the conversation table is held.
  std::mutex conversation_saves;
  // Test seams: inside a save, between its copy and its write; and when a save finds another
  // one between its copy and its write and waits for it.
  std::function<void(std::string_view id)> after_save_copy_for_tests;
  std::function<void(std::string_view id)> save_waiting_for_tests;

  // Test seam: runs after a conversation was read from the store and before the table is
  // locked again to take it in, so tests can put a rival entry in that window.
  std::function<void(std::string_view id)> after_store_read_for_tests;

 private:
  std::shared_ptr<credentials::CredentialsService> credentials_;
  std::mutex credentials_mutex_;
  std::filesystem::path state_dir_;
};

// Drops the route the latest turn of a cleared conversation resolved (of every conversation
// when `conversation_id` is empty), so clearing chats does not leave one behind each. A
// conversation with a running turn or a paused tool loop keeps it: a subagent that turn or
// loop spawns must go on the route the user chose, not the default one.
void forget_turn_bindings(AgentHostState& state, std::optional<std::string_view> conversation_id);

// Copies the conversations this process has loaded into fresh storage, all of a piece, and
// frees the old. A turn adds its messages one by one while a burst's passing data comes and
// goes around them, and each would keep such a page in memory once that data is gone. For a
// quiet spell (runtime::on_quiet_release): a table in use is left as it is.
void compact_loaded_conversations(AgentHostState& state);

// Opens the credential store in `credentials_folder` (creating its key when missing) and
// builds the state around it; the data folder is the folder's parent (the folder itself
// when it has none). Only the credential store can fail; its error text is answered.
std::expected<std::shared_ptr<AgentHostState>, std::string> open_agent_host_state(
    const std::filesystem::path& credentials_folder);

}  // namespace zelk::agent_state
