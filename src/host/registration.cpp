#include "host/registration.h"

#include "agent/commands.h"
#include "agent_state/state.h"
#include "alignment/commands.h"
#include "automations/commands.h"
#include "automations/service.h"
#include "cloud_device/commands.h"
#include "completion_guard/commands.h"
#include "core/commands.h"
#include "desktop_cu/commands.h"
#include "desktop_cu/dispatcher.h"
#include "desktop_cu/runner_client.h"
#include "external/commands.h"
#include "files/commands.h"
#include "files/service.h"
#include "git/commands.h"
#include "git/service.h"
#include "host/envelope_handlers.h"
#include "host/host_output.h"
#include "host/service_hooks.h"
#include "host_tools/mesh_tools.h"
#include "i18n/commands.h"
#include "membership_commands/commands.h"
#include "mesh/commands.h"
#include "semantic/commands.h"
#include "session/commands.h"
#include "session/service.h"
#include "session/snapshot_file.h"
#include "settings/commands.h"
#include "ssh/commands.h"
#include "system/commands.h"
#include "tasks/commands.h"
#include "tasks/task_checkpoints.h"
#include "turn/continuation.h"
#include "turn/engine.h"
#include "turn/envelope_dispatch.h"
#include "turn/nested_job.h"
#include "wiring/commands.h"

namespace zelk::host {

namespace {

// One mesh for the process: the front end's commands and the agents' tools share it.
void register_mesh(Host& host) {
  auto mesh = mesh::init_local_mesh();
  *host.agent->mesh.lock() = mesh;
  completion_guard::register_commands(host.router);
  mesh::register_commands(host.router, mesh);
  host.router.modules.attach(
      "mesh_tools", host_tools::mesh_peer_tool_names(),
      [core = host.core, mesh](std::string_view cmd,
                               const nlohmann::json& args) -> std::optional<protocol::Answer> {
        auto outcome = host_tools::handle_mesh_tool(*core, *mesh, cmd, args);
        if (!outcome) return std::nullopt;
        if (!*outcome) return protocol::Answer(std::unexpected(protocol::Error(outcome->error())));
        return protocol::Answer(std::move(**outcome));
      });
}

// The runner found at start-up serves every isolated call; without one calls run in process.
void attach_agent_runner(agent::AgentContext& context) {
  auto location = desktop_cu::locate_agent_runner_binary();
  context.runner_status = [location] { return desktop_cu::agent_runner_status(*location); };
  if (!desktop_cu::is_agent_runner_available(*location)) return;
  context.isolated_runner = [location](const std::string& tool_name,
                                       const std::string& arguments_json,
                                       const std::optional<std::string>& workspace_root)
      -> std::expected<agent::IsolatedRunResponse, std::string> {
    auto response =
        desktop_cu::run_isolated_tool(*location, tool_name, arguments_json, workspace_root);
    if (!response) return std::unexpected(response.error());
    return agent::IsolatedRunResponse{std::move(response->result), std::move(response->error)};
  };
}

system::DoctorProbes doctor_probes(const std::shared_ptr<core::CoreService>& core) {
  system::DoctorProbes probes;
  // The doctor looks for the runner afresh, so one installed since start-up shows.
  probes.agent_runner_status = [] {
    return desktop_cu::agent_runner_status(*desktop_cu::locate_agent_runner_binary());
  };
  probes.agent_runner_check = desktop_cu::check_agent_runner;
  probes.desktop_cu_probe = [core] {
    return desktop_cu::handle_desktop_cu_request(*core, "desktop_cu_probe",
                                                 nlohmann::json::object());
  };
  return probes;
}

}  // namespace

void register_subsystems(Host& host) {
  // The turn counts and reads its conversation's tool calls in the runner the state holds.
  turn::TurnHooks hooks;
  hooks.list_invocations = [runner = host.agent->tool_runner](std::string_view conversation_id,
                                                              std::size_t limit) {
    return runner->list_conversation_invocations(conversation_id, limit);
  };
  hooks.count_invocations = [runner = host.agent->tool_runner](std::string_view conversation_id) {
    return static_cast<std::uint32_t>(runner->count_conversation_invocations(conversation_id));
  };
  // One task registry for the run; the approval and execution paths checkpoint through it,
  // and the task timeline tool reads it.
  auto tasks = std::make_shared<tasks::TaskService>(host.core);
  install_envelope_handlers(hooks, &tasks->registry());
  // One semantic runtime serves the commands and the agents' tools alike.
  auto semantic = std::make_shared<semantic::SemanticRuntime>(host.agent->state_dir());
  install_semantic_handler(hooks, semantic);
  hooks.checkpoint_before_mutation = [tasks](std::string_view tool_name,
                                             const std::optional<std::string>& conversation_id,
                                             const std::optional<std::string>& workspace_root) {
    tasks::checkpoint_before_mutation(*tasks, tool_name, conversation_id, workspace_root);
  };
  install_service_hooks(hooks, host.agent);
  auto turns = std::make_shared<turn::TurnEngineContext>(
      turn::TurnEngineContext{host.core, host.agent, host.output, std::move(hooks)});
  agent::TurnEngine engine;
  engine.run_turn = [turns](const turn::TurnRequest& request) {
    return turn::run_agent_chat_turn(*turns, request);
  };
  // The approval and execution commands run calls with a checkpoint before a mutating one;
  // their child programs end when the host stops.
  engine.dispatch_tool = [turns](std::string_view invocation_id) {
    return turn::dispatch_tool_envelope(
        *turns, invocation_id,
        {.checkpoint_before_mutation = true, .cancel = turns->state->host_stop});
  };
  engine.continue_turn = [turns](const turn::ContinueRequest& request) {
    return turn::continue_agent_turn_after_tools(*turns, request);
  };
  engine.run_nested_job = [turns](const turn::PoolJob& job, const turn::NestedJobParent& parent,
                                  const std::optional<std::string>& workspace_root,
                                  const runtime::CancellationToken& stop) {
    return turn::run_nested_agent_job(*turns, job, parent, workspace_root, stop);
  };
  auto agent_context = std::make_shared<agent::AgentContext>();
  agent_context->core = host.core;
  agent_context->state = host.agent;
  agent_context->events = host.output;
  agent_context->turn = std::move(engine);
  attach_agent_runner(*agent_context);
  host.cloud_device =
      std::make_shared<cloud_device::CloudDeviceContext>(cloud_device::CloudDeviceContext{
          agent_context, cloud_device::read_cloud_device_enabled(
                             host.agent->state_dir(), cloud_device::timings_from_environment())});
  agent::register_commands(host.router, std::move(agent_context));
  membership_commands::register_commands(host.router, host.agent);
  cloud_device::register_commands(host.router, *host.cloud_device);
  core::register_commands(host.router, host.core);
  external::register_commands(host.router, host.core, host.agent->host_stop);
  auto wiring_service = std::make_shared<wiring::WiringService>();
  wiring_service->core = host.core;
  wiring_service->events = host.output;
  wiring_service->stop = host.agent->host_stop;
  wiring::register_commands(host.router, std::move(wiring_service));
  files::register_commands(host.router,
                           std::make_shared<files::FilesService>(host.services, host.core));
  system::register_commands(host.router, host.services, host.core, doctor_probes(host.core));
  settings::register_commands(host.router, host.services);
  // The locale as the user stored it: "auto" is visible only before normalisation.
  i18n::register_commands(
      host.router.core, [services = host.services] { return settings::stored_locale(*services); });
  git::register_commands(host.router, std::make_shared<git::GitService>(host.core));
  tasks::register_commands(host.router, tasks);
  semantic::register_commands(host.router, host.core, semantic);
  // The session file sits with the credential store, wherever that had to open.
  const auto session_folder = [services = host.services] {
    return session::state_folder(*services);
  };
  session::register_commands(host.router,
                             std::make_shared<session::SessionService>(host.core, session_folder));
  // A close stays closed across a restart: the session file forgets it too.
  host.core->set_closed_listener(
      [session_folder](core::CoreService& core, std::string_view handle, bool workspace_closed) {
        if (auto folder = session_folder()) {
          session::forget_closed(core, *folder, handle, workspace_closed);
        }
      });
  // SSH turns credential ids into secrets through the agent state's store, one fetch at a time.
  ssh::register_commands(
      host.router,
      std::make_shared<ssh::SshService>(
          [agent = host.agent](std::string_view id) -> std::expected<std::string, std::string> {
            auto secret = agent->lock_credentials()->get_credential_secret(id);
            if (!secret) return std::unexpected(secret.error().to_string());
            return std::move(*secret);
          },
          ssh::reconnect_wait_override()));
  register_mesh(host);
  automations::register_commands(
      host.router, std::make_shared<automations::AutomationsService>(host.core, host.services));
  alignment::register_commands(host.router, host.core);
  desktop_cu::register_commands(host.router, host.core);
  host.router.refuse_names_claimed_twice();
}

}  // namespace zelk::host
