// Start-up's order around the restored terminals: the recorder and the forwarder listen
// before the first restored shell starts.
#include "host/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/handles.h"
#include "core/service.h"
#include "core/terminal_status.h"
#include "core/workspace_ops.h"
#include "host/host_output.h"
#include "host/store_init.h"
#include "runtime/stdout_writer.h"
#include "services/host_services.h"
#include "support/host_folders.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "terminal/service.h"

namespace zelk::host {
namespace {

using zelk::testing::read_file_bytes;

// Plays two host lives over one data folder: the first saves a workspace whose shell waits for a
// line and then exits with 7, the second restores it through start_terminals. The callback given
// to start_terminals ends that shell, and the test then looks for the exit in the core's terminal
// state and in the lines sent to the front end. host_in opens the store on the same folder each
// time, which is how the workspace gets across.
Host host_in(const std::filesystem::path& data) {
  Host host;
  host.output = std::make_shared<HostOutput>();
  host.services = std::make_shared<services::HostServices>(data);
  host.core = std::make_shared<core::CoreService>(host.services);
  open_store_at_start(*host.core, data);
  return host;
}

// The restored shell is made to end while start-up is still at the restore, before
// anything after it runs.
TEST(StartTerminals, AShellThatEndsDuringStartUpIsRecordedAndForwarded) {
  zelk::testing::TempFolder data;
  text::Uuid workspace_id, surface;
  {
    Host first = host_in(data.path());
    auto made = core::create_workspace(*first.core, "w", std::nullopt);
    ASSERT_TRUE(made) << made.error();
    workspace_id = *core::parse_workspace_handle(made->handle);
    {
      // The inner block ends the manager's lock before the workspace is persisted; s refers into
      // the manager's data and must not be used after it.
      auto manager = first.core->lock_workspace_manager();
      auto& s = (*manager->get_workspace(workspace_id))->panes.front().surfaces.front();
      surface = s.id;
      s.terminal->shell = "sh";
      s.terminal->executable = "/bin/sh";
      // read holds the shell until the callback sends a newline, and 7 is easy to tell from an
      // ordinary exit.
      s.terminal->args = {"-c", "read x; exit 7"};
    }
    ASSERT_TRUE(first.core->persist_workspace(workspace_id));
  }

  const auto lines = data.path() / "front-end";
  const int fd = ::open(lines.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Redirected before the second host exists, so its output goes to the file from the start.
  runtime::redirect_output_for_tests(fd);
  {
    Host second = host_in(data.path());
    auto& terminals = second.core->terminals();
    // tasks stays in scope through both waits below and is destroyed before second, which was
    // declared earlier.
    TerminalEventTasks tasks = start_terminals(second, [&] {
      // An ASSERT in here leaves only the callback, not the test.
      ASSERT_TRUE(terminals.write_session(surface, "\n"));
      ASSERT_TRUE(zelk::testing::wait_until([&] {
        auto info = terminals.session_info(surface);
        return info && !info->running;
      }));
    });
    EXPECT_TRUE(zelk::testing::wait_until([&] {
      auto state = core::terminal_surface_state(*second.core, workspace_id, surface);
      return state && state->status == workspace::TerminalLifecycleStatus::Failed &&
             state->exit_code == 7;
    }));
    EXPECT_TRUE(zelk::testing::wait_until([&] {
      const std::string text = read_file_bytes(lines);
      return text.find(R"({"event":"terminal-exit","payload":{"error":null,"exit_code":7,)") !=
             std::string::npos;
    })) << read_file_bytes(lines);
  }
  // Output goes back to descriptor 1 before fd is closed, so later writes do not hit a closed
  // descriptor.
  runtime::redirect_output_for_tests(1);
  ::close(fd);
}

}  // namespace
}  // namespace zelk::host
