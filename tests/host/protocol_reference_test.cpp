// PROTOCOL.md names every front-end command as a level-4 heading of backticked names
// ("#### `ssh_keepalive`, `ssh_session_keepalive`") in its "## Commands" section; those names
// and the names start-up registers must be the same set, so the reference cannot fall behind
// the code.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent_state/state.h"
#include "core/service.h"
#include "host/registration.h"
#include "services/host_services.h"
#include "support/temp_folder.h"

namespace zelk::host {
namespace {

// Collects command names from the Markdown headings of one section, then compares them with the
// router's command names in both directions. The reader does not stop at a bad heading: it records
// malformed and repeated ones, and the tests decide what to assert about them. One test pins the
// reader on a small made-up text; the other registers the subsystems on a real host and reads the
// reference itself.
struct Headings {
  std::set<std::string> names;
  std::vector<std::string> malformed;  // command headings that are not only backticked names
  std::vector<std::string> repeated;
};

// The names of every "#### " line of the "## Commands" section: `name`, `name`, ... and
// nothing else.
Headings read_command_headings(std::istream& in) {
  Headings out;
  std::string line;
  bool in_commands = false;
  while (std::getline(in, line)) {
    // Any other level-2 heading, such as "## Events", closes the section again; "### " lines do
    // not match this prefix and leave it open.
    if (line.starts_with("## ")) in_commands = line == "## Commands";
    if (!in_commands || !line.starts_with("#### ")) continue;
    std::string_view rest = std::string_view(line).substr(5);
    bool well_formed = !rest.empty();
    while (!rest.empty() && well_formed) {
      const std::size_t close = rest.size() > 1 ? rest.find('`', 1) : std::string_view::npos;
      // A close at 1 is an empty pair of backticks, which names nothing.
      if (rest.front() != '`' || close == std::string_view::npos || close == 1) {
        well_formed = false;
        break;
      }
      // Names are kept as they are read, so a heading found malformed later still yields its
      // earlier ones: "`a` and `b`" adds a, then fails on " and `b`".
      const std::string name(rest.substr(1, close - 1));
      if (!out.names.insert(name).second) out.repeated.push_back(name);
      rest.remove_prefix(close + 1);
      if (rest.starts_with(", ")) {
        rest.remove_prefix(2);
        // A separator must be followed by another name, so a heading ending in ", " is malformed,
        // as is "`c`,", whose leftover comma fails the branch below.
        well_formed = !rest.empty();
      } else {
        well_formed = rest.empty();
      }
    }
    if (!well_formed) out.malformed.push_back(line);
  }
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += "\n  " + name;
  return out;
}

TEST(ProtocolReference, HeadingsAreReadStrictly) {
  // The names before and after lie outside the section and not_a_command is at level 3, so none
  // may appear in any result.
  std::istringstream text(
      "## Line protocol\n#### `before`\n## Commands\n### Terminals\n#### `terminal_spawn`\n"
      "#### `ssh_keepalive`, `ssh_session_keepalive`\n#### terminal_read\n#### `a` and `b`\n"
      "#### `c`,\n#### ``\n#### `terminal_spawn`\n### `not_a_command`\n## Events\n"
      "#### host-ready\n#### `after`\n");
  const Headings headings = read_command_headings(text);
  EXPECT_EQ(headings.names, (std::set<std::string>{"terminal_spawn", "ssh_keepalive",
                                                   "ssh_session_keepalive", "a", "c"}));
  EXPECT_EQ(headings.malformed, (std::vector<std::string>{"#### terminal_read", "#### `a` and `b`",
                                                          "#### `c`,", "#### ``"}));
  EXPECT_EQ(headings.repeated, std::vector<std::string>{"terminal_spawn"});
}

TEST(ProtocolReference, ListsExactlyTheCommandsStartUpRegisters) {
  // Declared before the host so that it is destroyed after it, and the folder outlasts the state
  // opened inside it.
  testing::TempFolder folder;
  Host host;
  host.services = std::make_shared<services::HostServices>();
  host.core = std::make_shared<core::CoreService>(host.services);
  host.agent = agent_state::open_agent_host_state(folder.path() / "credentials").value();
  register_subsystems(host);
  const std::vector<std::string> registered = host.router.command_names();
  // Without a minimum, an empty registry and an empty reference would agree and the test would
  // pass.
  ASSERT_GT(registered.size(), 100u);

  std::ifstream file(ZELK_PROTOCOL_REFERENCE);
  ASSERT_TRUE(file) << "cannot read " << ZELK_PROTOCOL_REFERENCE;
  const Headings documented = read_command_headings(file);
  EXPECT_TRUE(documented.malformed.empty())
      << "command headings must be backticked names only:" << joined(documented.malformed);
  EXPECT_TRUE(documented.repeated.empty())
      << "commands listed twice in PROTOCOL.md:" << joined(documented.repeated);

  std::vector<std::string> undocumented;
  for (const auto& name : registered) {
    if (!documented.names.contains(name)) undocumented.push_back(name);
  }
  const std::set<std::string> known(registered.begin(), registered.end());
  std::vector<std::string> unknown;
  for (const auto& name : documented.names) {
    if (!known.contains(name)) unknown.push_back(name);
  }
  // Both differences are expectations, not assertions, so one run reports missing and surplus
  // names together.
  EXPECT_TRUE(undocumented.empty())
      << "registered but missing from PROTOCOL.md:" << joined(undocumented);
  EXPECT_TRUE(unknown.empty()) << "in PROTOCOL.md but not registered:" << joined(unknown);
}

}  // namespace
}  // namespace zelk::host
