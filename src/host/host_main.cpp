#include "host/host_main.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "agent_state/state.h"
#include "agent_state/turn_stop.h"
#include "automations/tick.h"
#include "cloud_device/commands.h"
#include "cloud_device/link.h"
#include "core/service.h"
#include "credentials/service.h"
#include "host/command_line.h"
#include "host/command_loop.h"
#include "host/host_output.h"
#include "host/request_leader.h"
#include "host/startup.h"
#include "host/stdin_reader.h"
#include "platform/adopted_children.h"
#include "platform/stop_signals.h"
#include "platform/terminal_watchdog.h"
#include "protocol/command_table.h"
#include "runtime/allocator.h"
#include "runtime/logging.h"
#include "runtime/stdout_writer.h"
#include "runtime/task_pool.h"
#include "services/git_runner.h"
#include "store/store.h"
#include "terminal/chunk_pool.h"
#include "terminal/service.h"

namespace zelk::host {
namespace {

// Each time the host goes quiet, what idle parts keep only for their next use goes back with
// the allocator's free memory: the output writer's room for a burst of lines, the spare
// terminal chunks of a flood and SQLite's cached pages. The tool runner's unfinished calls
// and the loaded conversations are copied together, so the pages they shared with the
// burst's passing data can go back too.
void release_idle_memory_when_quiet(const Host& host) {
  runtime::on_quiet_release(runtime::release_output_buffers);
  runtime::on_quiet_release(terminal::release_spare_chunks);
  if (auto store = host.core->store_handle()) {
    runtime::on_quiet_release([store = std::weak_ptr(store)] {
      if (auto open = store.lock()) open->release_idle_memory();
    });
  }
  runtime::on_quiet_release([agent = std::weak_ptr(host.agent)] {
    if (auto live = agent.lock()) {
      live->tool_runner->compact_kept_records();
      agent_state::compact_loaded_conversations(*live);
    }
  });
}

}  // namespace

int run_host_main(int argc, char** argv) {
  switch (read_command_line(argc, argv)) {
    case CommandLineAsk::Version:
      print_version();
      return 0;
    case CommandLineAsk::Help:
      print_help();
      return 0;
    case CommandLineAsk::Daemon:
      runtime::ignore_sigpipe();
      runtime::init_logging();
      automations::run_daemon_loop();
    case CommandLineAsk::Host:
      break;
  }
  // Lines leave on the output writer's own thread, which ends with the process: whichever way
  // the host returns, what it has written goes out first, start-up failures included.
  struct FlushOutputAtReturn {
    ~FlushOutputAtReturn() { runtime::flush_output(); }
  } flush_output_at_return;
  runtime::limit_allocator_arenas();  // before any other thread starts
  // Both while the process has its one thread: the watchdog is forked from it, and the
  // blocked signals hold for every thread started later.
  platform::start_terminal_watchdog();
  const platform::UniqueFd stop_signals = platform::take_stop_signals();
  runtime::ignore_sigpipe();
  runtime::widen_output_pipe();
  // Whatever a terminal starts comes back to the host when its parent ends, setsid or not,
  // so it can end with its terminal.
  platform::become_child_subreaper();
  runtime::init_logging();

  std::unique_ptr<Host> host;
  try {
    host = build_host();
  } catch (const protocol::RegistrationError& e) {
    runtime::logger("zelk_host")->critical("start-up failed: {}", e.what());
    return 1;
  } catch (const credentials::NoCredentialStore& e) {
    runtime::logger("zelk_host")->error("temp credential store: {}", e.what());
    return 1;
  }
  release_idle_memory_when_quiet(*host);
  TerminalEventTasks terminal_tasks = start_terminals(*host);
  announce_host_ready(*host);
  cloud_device::resume_link_after_start(*host->cloud_device, host->agent->host_stop);

  // Requests are read on this thread, or by a pool worker it lends the reading to, and never
  // run on this thread: the main thread's children are taken for adopted orphans. The reader
  // never waits for a request.
  const protocol::Router& router = host->router;
  RequestTasks tasks(
      host->output,
      [&router](std::string_view cmd, const nlohmann::json& args) {
        return router.route(cmd, args);
      },
      runtime::shared_pool(),
      [&router](std::string_view cmd, const nlohmann::json& args) {
        return router.route_quick(cmd, args);
      },
      PromptLane{[&router](std::string_view cmd) { return router.runs_promptly(cmd); },
                 &runtime::prompt_pool()});
  ReaderOutput reader_output(tasks);
  StdinRequests input(STDIN_FILENO, reader_output, stop_signals.get());
  runtime::TaskPool& pool = runtime::shared_pool();
  // A worker that reads gives the reading back before the pool's quiet spell ends, so the
  // spell renews it with the other idle workers.
  RequestLeader leader(input, tasks, pool, pool.idle_timeout() / 2, [&host] {
    // With the front end gone its shells end now: a write waiting on a shell that does not
    // read is answered at once instead of holding up the shutdown. So do the agents' turns
    // and the programs their tools run.
    host->core->terminals().end_all_sessions();
    services::end_git_runs_with_host();
    agent_state::stop_all_turns(*host->agent);
    cloud_device::stop_cloud_link(*host->cloud_device->device);
  });
  leader.run();
  tasks.wait_all();
  // Dropping the host ends every shell and then the terminal events' channel; the
  // recorder and the forwarder hand on those last exits and end with it. The grace only
  // bounds a shutdown in which something still holds the service.
  host.reset();
  terminal_tasks.finish(std::chrono::seconds(5));
  return 0;
}

}  // namespace zelk::host
