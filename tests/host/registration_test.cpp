// Start-up registration: every subsystem's commands land in one router, and a second claim
// on a name fails start-up instead of replacing the first handler.
#include "host/registration.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_state/state.h"
#include "core/service.h"
#include "services/host_services.h"
#include "support/temp_folder.h"

namespace zelk::host {
namespace {

// Sets up hosts by hand, runs register_subsystems on them and inspects the router: core.find for
// commands, modules.attached for modules, and route for a real answer. bare_host fills in the
// services, the core that shares them and the agent state, so registration finds them ready. In
// each test the folder is declared before the host and so outlives it.
Host bare_host(const testing::TempFolder& folder) {
  Host host;
  host.services = std::make_shared<services::HostServices>();
  host.core = std::make_shared<core::CoreService>(host.services);
  host.agent = agent_state::open_agent_host_state(folder.path() / "credentials").value();
  return host;
}

TEST(Registration, EverySubsystemRegistersIntoOneRouter) {
  testing::TempFolder folder;
  Host host = bare_host(folder);
  register_subsystems(host);
  for (const char* name : {"workspace_list", "pane_split", "terminal_spawn", "system_ping",
                           "operation_cancel", "system_setup_doctor", "i18n_t", "fs_read_dir_opts",
                           "git_status", "git_pr_list", "git_revise_prompt"}) {
    // find gives a null pointer for a name nobody registered; the streamed name tells which one is
    // missing.
    EXPECT_NE(host.router.core.find(name), nullptr) << name;
  }
  EXPECT_TRUE(host.router.modules.attached("wiring"));
  EXPECT_TRUE(host.router.modules.attached("agent"));
  EXPECT_TRUE(host.router.modules.attached("session_snapshot"));
  EXPECT_TRUE(host.router.modules.attached("tasks"));
  EXPECT_TRUE(host.router.modules.attached("semantic"));
  EXPECT_TRUE(host.router.modules.attached("client_migration"));
  // The error is about the argument, not the command, so routing got as far as reading "bad",
  // which lacks the "surface:" prefix.
  EXPECT_EQ(host.router.route("terminal_read", {{"surface", "bad"}}).error().text,
            "invalid surface handle, expected surface:<uuid>");
}

TEST(Registration, ASecondClaimOnANameFailsStartUp) {
  testing::TempFolder folder;
  Host host = bare_host(folder);
  register_subsystems(host);
  EXPECT_THROW(register_subsystems(host), protocol::RegistrationError);

  // A core command under a name a module stop answers would never be reached.
  Host shadowed = bare_host(folder);
  // This has to come before register_subsystems, so that the module stop's claim is the second
  // one.
  shadowed.router.core.add("ssh_connect", [](const nlohmann::json&) -> protocol::Answer {
    return nlohmann::json("core");
  });
  try {
    register_subsystems(shadowed);
    ADD_FAILURE() << "a name with two owners was accepted";
  } catch (const protocol::RegistrationError& error) {
    EXPECT_STREQ(error.what(), "command claimed twice: ssh_connect");
  }
}

}  // namespace
}  // namespace zelk::host
