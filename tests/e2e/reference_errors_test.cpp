// PROTOCOL.md keeps its promise about missing arguments: where a command's entry lists first
// an error saying that something is required, the built program answers exactly that text to
// the command sent without arguments, in the state a front end works in (a workspace on a
// project folder is open and active).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e/protocol_reference.h"
#include "support/git_fixture.h"
#include "support/host_calls.h"
#include "support/host_process.h"
#include "support/temp_folder.h"

namespace zelk::testing {
namespace {

// Each command whose entry lists a "... required" text first, with that text ("<cmd>" in it
// read as the command's name).
std::map<std::string, std::string> documented_missing_argument_errors() {
  std::map<std::string, std::string> out;
  for (const ReferenceEntry& entry : read_reference_entries(ZELK_PROTOCOL_REFERENCE)) {
    const auto error = first_listed_error(entry.body);
    if (!error || error->find("required") == std::string::npos) continue;
    for (const auto& name : entry.names) {
      std::string text = *error;
      if (const auto at = text.find("<cmd>"); at != std::string::npos) text.replace(at, 5, name);
      out[name] = std::move(text);
    }
  }
  return out;
}

TEST(ProtocolReferenceReadingE2E, FirstErrorIsReadFromTheMarkAcrossLineBreaks) {
  EXPECT_EQ(first_listed_error("`surface` → `null`. ! \"surface\nrequired\", \"x\".\n"),
            "surface required");
  EXPECT_EQ(first_listed_error("→ the status. !\n\"enabled bool required\".\n"),
            "enabled bool required");
  EXPECT_EQ(first_listed_error("→ `{\"ok\":true}` (! \"store not available\").\n"),
            "store not available");
  EXPECT_EQ(first_listed_error("! gate texts, \"x required\".\n"), std::nullopt);
  EXPECT_EQ(first_listed_error("→ `true`!\n"), std::nullopt);
  EXPECT_EQ(first_listed_error("→ `null`.\n"), std::nullopt);
}

TEST(ProtocolReferenceE2E, EachCommandSentWithoutArgumentsAnswersTheRequiredTextListedFirst) {
  const auto expected = documented_missing_argument_errors();
  // A reading that broke would check nothing and pass.
  ASSERT_GT(expected.size(), 100u) << "cannot read " << ZELK_PROTOCOL_REFERENCE;
  TempFolder folder;
  GitFixture repo(folder.path());
  HostProcess host(host_options());
  expect_ok(host, "workspace_create", {{"name", "demo"}, {"project_path", repo.work().string()}});

  std::vector<std::pair<std::string, std::string>> sent;  // id, command
  for (const auto& [name, text] : expected) sent.emplace_back(host.send(name), name);
  ASSERT_TRUE(host.wait_response_count(sent.size() + 1, 120s));

  std::map<std::string, Json> by_id;
  for (const Json& response : host.responses()) by_id[response["id"]] = response;
  std::string differing;
  for (const auto& [id, name] : sent) {
    const Json& response = by_id[id];
    if (response.value("error", Json()) != expected.at(name)) {
      differing += "\n  " + name + ": listed \"" + expected.at(name) + "\", answered " +
                   response.dump().substr(0, 300);
    }
  }
  EXPECT_TRUE(differing.empty()) << "PROTOCOL.md and the program differ:" << differing;
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(60s), 0);
}

}  // namespace
}  // namespace zelk::testing
