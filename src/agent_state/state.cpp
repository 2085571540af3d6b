#include "agent_state/state.h"

#include "runtime/files.h"

namespace zelk::agent_state {

AgentHostState::AgentHostState(std::shared_ptr<credentials::CredentialsService> credentials)
    : tool_runner(tools::new_tool_runner()),
      orchestration_dir(runtime::host_data_dir()),
      orchestration_runs(orchestration::load_orchestration_runs(orchestration_dir)),
      credentials_(std::move(credentials)),
      state_dir_(credentials_->state_folder()) {
  efficiency_ledger.lock()->path = state_dir_ / kEfficiencyLedgerFile;
}

std::expected<std::shared_ptr<AgentHostState>, std::string> open_agent_host_state(
    const std::filesystem::path& credentials_folder) {
  auto store = credentials::open_file_credential_backend(credentials_folder);
  if (!store) return std::unexpected(store.error().to_string());
  // "a/credentials/" names the same folder as "a/credentials".
  std::filesystem::path folder = credentials_folder;
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  std::filesystem::path parent = folder.parent_path();
  if (parent.empty()) parent = folder;
  return std::make_shared<AgentHostState>(
      std::make_shared<credentials::CredentialsService>(std::move(*store), std::move(parent)));
}

}  // namespace zelk::agent_state
