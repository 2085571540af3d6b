// Every command PROTOCOL.md lists, sent arguments of the wrong shape and wrong types through
// the built program, all at once: each request is answered once, as a result or an error,
// and the host lives through them and ends cleanly.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/protocol_reference.h"
#include "support/host_process.h"
#include "support/temp_folder.h"

namespace zelk::testing {
namespace {

// Each command of the reference with the names its entry mentions.
std::map<std::string, std::set<std::string>> documented_commands() {
  std::map<std::string, std::set<std::string>> out;
  for (const ReferenceEntry& entry : read_reference_entries(ZELK_PROTOCOL_REFERENCE)) {
    const std::set<std::string> keys = backticked_identifiers(entry.body);
    for (const auto& name : entry.names) out[name].insert(keys.begin(), keys.end());
  }
  return out;
}

// Arguments that are not an object, then objects giving every mentioned name one wrong value.
std::vector<Json> malformed_arguments(const std::set<std::string>& keys,
                                      const std::string& outside) {
  std::vector<Json> out = {nullptr, Json::array({1, "x"}), "x", 7, Json::object()};
  const Json wrong_values[] = {
      Json::array(), Json{{"x", nullptr}},  -1, 1e300, 18446744073709551615ULL, "", "../escape.txt",
      outside,       std::string(5000, 'x')};
  for (const Json& value : wrong_values) {
    Json args = Json::object();
    for (const auto& key : keys) args[key] = value;
    out.push_back(std::move(args));
  }
  return out;
}

TEST(MalformedArguments, EveryCommandAnswersEachOnceAndTheHostLives) {
  const auto commands = documented_commands();
  ASSERT_GT(commands.size(), 100u) << "cannot read " << ZELK_PROTOCOL_REFERENCE;
  TempFolder outside;
  HostOptions options = host_options();
  // Whatever a command would fetch from a default address ends at a closed local port.
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) {
    options.env.emplace_back(name, "http://127.0.0.1:9");
  }
  HostProcess host(options);

  // Each id with the command and which arguments it had, in the order sent.
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& [name, keys] : commands) {
    // It waits as long as it is asked (up to 10 s), one wait after another on the page.
    if (name == "browser_wait") continue;
    const std::vector<Json> shapes = malformed_arguments(keys, outside.path().string());
    for (std::size_t shape = 0; shape < shapes.size(); ++shape) {
      sent.emplace_back(host.send(name, shapes[shape]),
                        name + ", arguments #" + std::to_string(shape));
    }
  }
  host.wait_response_count(sent.size(), 120s);
  std::map<std::string, int> answers;
  for (const Json& response : host.responses()) {
    ASSERT_TRUE(response.contains("id") && response["id"].is_string()) << response.dump();
    const std::string id = response["id"];
    ++answers[id];
    ASSERT_TRUE(response["ok"].is_boolean()) << response.dump();
    if (response["ok"] == false) {
      EXPECT_TRUE(response["error"].is_string()) << response.dump();
    }
  }
  // The first few of each kind: a host that died leaves every later request unanswered.
  std::vector<std::string> unanswered, repeated;
  for (const auto& [id, what] : sent) {
    if (answers[id] == 0) unanswered.push_back(what);
    if (answers[id] > 1) repeated.push_back(what);
  }
  const auto first_few = [](const std::vector<std::string>& whats) {
    std::string out = std::to_string(whats.size()) + ":";
    for (std::size_t i = 0; i < whats.size() && i < 10; ++i) out += "\n  " + whats[i];
    return out;
  };
  EXPECT_TRUE(unanswered.empty()) << "unanswered " << first_few(unanswered);
  EXPECT_TRUE(repeated.empty()) << "answered more than once " << first_few(repeated);
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(60s), 0);
}

}  // namespace
}  // namespace zelk::testing
