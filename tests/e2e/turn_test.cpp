// Agent chat turns through the built program against the loopback provider: the streamed
// answer and the turn result, where the key comes from, cancelling a slow stream, what a
// restart still shows, the ledger line, and the official secrets kept off other hosts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/fake_provider.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/sse_script.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Each test starts its own fake provider and one or more host processes, sends turns with
// agent_chat_send and compares what the host answers with what the provider received. The base_url
// in a request picks the provider, and with_env() sets which key the host finds in its
// environment. Hosts started one after another within a test see the same stored data, which is
// how the restart checks work. A host is ended by closing its stdin and waiting for exit code 0,
// and that has to happen before the next one opens the data.
constexpr std::string_view kMemberToken = "member-token-LEAK-CANARY-41c2";
// Both secrets are long, distinctive texts, so a find() hit in a header or body means a leak and
// not a chance match.
constexpr std::string_view kOfficialKey = "sk-official-LEAK-CANARY-9e07";

// The given list replaces the whole env list of host_options(); nothing is merged.
HostOptions with_env(std::vector<std::pair<std::string, std::string>> env) {
  HostOptions options = host_options();
  options.env = std::move(env);
  return options;
}

// Filtering by request id keeps the events of one turn apart from those of other turns on the same
// host. The event name is tested first, so other events are not asked for a request id.
std::vector<Json> stream_events(HostProcess& host, const std::string& request_id) {
  std::vector<Json> out;
  for (const auto& e : host.events()) {
    if (e["event"] == "agent-chat-stream" && e["payload"]["request_id"] == request_id) {
      out.push_back(e["payload"]);
    }
  }
  return out;
}

TEST(TurnE2E, SendStreamsTheAnswerAndItSurvivesARestart) {
  FakeProvider provider;
  provider.push(text_parts_reply({"Hello", ", ", "world"}));
  {
    HostProcess host(with_env({{"OPENAI_API_KEY", "sk-e2e"}}));
    const Json result = expect_ok(host, "agent_chat_send",
                                  {{"message", "say hello"},
                                   {"conversation_id", "conv-1"},
                                   {"request_id", "req-1"},
                                   {"base_url", provider.base_url()}});
    const auto events = stream_events(host, "req-1");
    // Three text parts give three delta events, and a closing event with an empty delta makes the
    // fourth.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["delta"], "Hello");
    EXPECT_EQ(events[1]["delta"], ", ");
    EXPECT_EQ(events[2]["delta"], "world");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(events[i]["done"], false);
    EXPECT_EQ(events[3]["done"], true);
    EXPECT_EQ(events[3]["delta"], "");
    // Event payloads leave with their keys sorted.
    for (const auto& line : host.protocol_lines()) {
      if (line.find("agent-chat-stream") == std::string::npos) continue;
      // Searching for the quoted name with its colon finds the key and not the same word inside a
      // value. A key missing on the left gives npos, the largest position, and fails the
      // comparison.
      const auto at = [&](std::string_view key) {
        return line.find("\"" + std::string(key) + "\":");
      };
      EXPECT_LT(at("cancelled"), at("conversation_id")) << line;
      EXPECT_LT(at("conversation_id"), at("delta")) << line;
      EXPECT_LT(at("delta"), at("done")) << line;
      EXPECT_LT(at("error"), at("request_id")) << line;
    }

    // The stored and returned reply is the three deltas joined: "Hello", ", " and "world".
    EXPECT_EQ(result["reply"], "Hello, world");
    EXPECT_EQ(result["stop_reason"], "completed");
    EXPECT_EQ(result["turn_receipt"]["stop_reason"], "completed");
    EXPECT_EQ(result["turn_receipt"]["conversation_id"], "conv-1");
    EXPECT_EQ(result["honesty"], "ok");
    EXPECT_EQ(result["disposition"], "keep");
    EXPECT_EQ(result["extremity"]["honesty"], "ok");
    EXPECT_EQ(result["extremity_blocked_complete"], false);
    EXPECT_EQ(provider.requests().at(0).headers.at("authorization"), "Bearer sk-e2e");
    // The host ends when its input closes. Waiting for the exit makes sure that the second host
    // reads what the first has finished writing.
    host.close_stdin();
    ASSERT_EQ(host.wait_exit(), 0);
  }
  {
    // This process has run no turn, so the conversation it shows can only come from storage.
    HostProcess host(host_options());
    const Json view = expect_ok(host, "agent_chat_get", {{"conversation_id", "conv-1"}});
    // One turn is two messages, the user's and the assistant's; the deltas are not kept as
    // messages of their own.
    ASSERT_EQ(view["messages"].size(), 2u) << view.dump();
    EXPECT_EQ(view["messages"][0]["role"], "user");
    EXPECT_EQ(view["messages"][0]["content"], "say hello");
    EXPECT_EQ(view["messages"][1]["role"], "assistant");
    EXPECT_EQ(view["messages"][1]["content"], "Hello, world");
    EXPECT_TRUE(view["session_memory"].contains("plan")) << view["session_memory"].dump();
    host.close_stdin();
    ASSERT_EQ(host.wait_exit(), 0);
  }
  const std::string ledger = read_file_bytes(host_data_dir() / "agent-chat-efficiency.jsonl");
  // One turn writes one line, and reading the conversation in the second run added none. With a
  // single line the whole file parses as one JSON document below.
  ASSERT_EQ(std::count(ledger.begin(), ledger.end(), '\n'), 1) << ledger;
  const Json line = Json::parse(ledger);
  EXPECT_EQ(line["conversation_id"], "conv-1");
  EXPECT_EQ(line["schema"], "zelk_efficiency_v1");
  EXPECT_EQ(line["honesty"], "ok");
}

TEST(TurnE2E, KeyFromTheEnvironmentFirstThenTheCredentialStore) {
  FakeProvider provider;
  // One reply is queued for the two turns that reach the provider, so the test relies on it being
  // served again.
  provider.push(text_reply("ok"));
  const std::string no_key =
      "No API key configured for provider `openai`. Set an env var (e.g. OPENAI_API_KEY) or "
      "call credential_put. Your message was saved.";
  {
    HostProcess host(with_env({{"OPENAI_API_KEY", ""}}));
    const Json refused = expect_ok(
        host, "agent_chat_send",
        {{"message", "first"}, {"conversation_id", "k"}, {"base_url", provider.base_url()}});
    // A missing key is not a command error: the turn completes, and the explanation stands as the
    // assistant's reply.
    EXPECT_EQ(refused["reply"], no_key);
    EXPECT_EQ(refused["stop_reason"], "completed");
    EXPECT_EQ(provider.request_count(), 0u);
    const Json view = expect_ok(host, "agent_chat_get", {{"conversation_id", "k"}});
    // The user's message and the refusal are both saved, although the provider was never called.
    ASSERT_EQ(view["messages"].size(), 2u);
    EXPECT_EQ(view["messages"][0]["content"], "first");

    // The key is stored while the host is running, and the very next turn uses it without a
    // restart.
    expect_ok(host, "credential_put",
              {{"id", "OPENAI_API_KEY"}, {"kind", "api_key"}, {"secret", "sk-stored"}});
    expect_ok(host, "agent_chat_send",
              {{"message", "second"}, {"conversation_id", "k"}, {"base_url", provider.base_url()}});
    ASSERT_EQ(provider.request_count(), 1u);
    EXPECT_EQ(provider.requests()[0].headers.at("authorization"), "Bearer sk-stored");
    host.close_stdin();
    ASSERT_EQ(host.wait_exit(), 0);
  }
  {
    HostProcess host(with_env({{"OPENAI_API_KEY", "sk-env-wins"}}));
    expect_ok(host, "agent_chat_send",
              {{"message", "third"}, {"conversation_id", "k"}, {"base_url", provider.base_url()}});
    ASSERT_EQ(provider.request_count(), 2u);
    // The environment's key is sent although another one was put in the store during the first
    // run.
    EXPECT_EQ(provider.requests()[1].headers.at("authorization"), "Bearer sk-env-wins");
    // The stored conversation went on after the restart: nothing of the first run is lost.
    const Json view = expect_ok(host, "agent_chat_get", {{"conversation_id", "k"}});
    EXPECT_EQ(view["title"], "first");
    // Three turns with two messages each make six, the refused one included, so the third user
    // message is at index 4. The title still comes from the first message.
    ASSERT_EQ(view["messages"].size(), 6u) << view.dump();
    EXPECT_EQ(view["messages"][4]["content"], "third");
    host.close_stdin();
    ASSERT_EQ(host.wait_exit(), 0);
  }
}

TEST(TurnE2E, CancelEndsASlowStreamAndALaterTurnCanBeCancelledAgain) {
  FakeProvider provider;
  HostProcess host(with_env({{"OPENAI_API_KEY", "sk"}}));
  // Both turns use one conversation, so a cancel mark left over from the first, or a token not
  // renewed, would show in the second.
  for (int turn = 0; turn < 2; ++turn) {
    ProviderScript slow = ProviderScript::sse({chunk({{"content", "partial"}})});
    // After "partial" the provider keeps the stream open until release(), so the turn cannot
    // finish by itself before the cancel arrives.
    slow.hold_after_chunks = true;
    provider.push(slow);
    const std::string request_id = "slow-" + std::to_string(turn);
    // send() returns the request's id at once. Waiting for the answer here would block, since the
    // turn ends only through the cancel further down.
    const std::string id = host.send("agent_chat_send", {{"message", "go slow"},
                                                         {"conversation_id", "slow"},
                                                         {"request_id", request_id},
                                                         {"base_url", provider.base_url()}});
    // This turn's own first delta: its token is registered before its stream starts.
    ASSERT_TRUE(host.wait_event("agent-chat-stream", 30s, [&](const Json& e) {
      return e["payload"]["request_id"] == request_id && e["payload"]["delta"] == "partial";
    }));
    // The cancel names the conversation, not the request, and answers true because a turn was
    // running.
    EXPECT_EQ(expect_ok(host, "agent_chat_cancel", {{"conversation_id", "slow"}}), true);
    // The answer is awaited while the provider still holds the stream, so it is the cancel that
    // ended the turn.
    auto response = host.wait_response(id);
    // Released before the assertions, since a failed ASSERT would leave the test with the stream
    // still held.
    provider.release();
    ASSERT_TRUE(response);
    ASSERT_EQ((*response)["ok"], true) << response->dump();
    EXPECT_EQ((*response)["result"]["stop_reason"], "cancelled") << "turn " << turn;
    EXPECT_EQ((*response)["result"]["cancelled"], true);
    EXPECT_EQ((*response)["result"]["honesty"], "interrupted");
  }
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(TurnE2E, OfficialSecretsNeverReachAThirdPartyHost) {
  FakeProvider official;
  FakeProvider third_party;
  official.push(text_reply("official"));
  // The endpoint variable makes the first fake provider the official cloud; the second stays a
  // third party that differs by its address.
  HostProcess host(
      with_env({{"OPENAI_API_KEY", ""}, {"ZELK_ENDPOINT_CLOUD_API", official.base_url()}}));
  expect_ok(host, "credential_put",
            {{"id", "morvek_membership_token"}, {"secret", std::string(kMemberToken)}});
  expect_ok(host, "credential_put",
            {{"id", "morvek_official_api_key"}, {"secret", std::string(kOfficialKey)}});

  const Json refused = expect_ok(
      host, "agent_chat_send",
      {{"message", "hi"}, {"conversation_id", "o"}, {"base_url", third_party.base_url()}});
  EXPECT_TRUE(refused["reply"].get<std::string>().starts_with("No API key configured"));
  // Holding only official secrets counts as having no key for this host, and the turn is refused
  // before any request goes out.
  EXPECT_EQ(third_party.request_count(), 0u);

  // Even with a key of its own, a third-party host sees only that key.
  expect_ok(host, "credential_put", {{"id", "default"}, {"secret", "sk-default"}});
  third_party.push(text_reply("third"));
  expect_ok(host, "agent_chat_send",
            {{"message", "hi"}, {"conversation_id", "o"}, {"base_url", third_party.base_url()}});
  ASSERT_EQ(third_party.request_count(), 1u);
  for (const auto& request : third_party.requests()) {
    // The whole header list is searched, because a secret could travel under another name than
    // authorization.
    for (const auto& [name, value] : request.headers) {
      EXPECT_EQ(value.find(kMemberToken), std::string::npos) << name;
      EXPECT_EQ(value.find(kOfficialKey), std::string::npos) << name;
    }
    EXPECT_EQ(request.body.find(kMemberToken), std::string::npos);
  }

  // The official cloud itself gets the official key.
  expect_ok(host, "agent_chat_send",
            {{"message", "hi"}, {"conversation_id", "o2"}, {"base_url", official.base_url()}});
  // This is the official provider's first request, so neither third-party turn was sent there by
  // mistake.
  ASSERT_EQ(official.request_count(), 1u);
  // The "default" key is stored by now too, yet the official host is given the official key.
  EXPECT_EQ(official.requests()[0].headers.at("authorization"),
            "Bearer " + std::string(kOfficialKey));
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(TurnE2E, BadTurnRequestsSaveNothingAndLeaveNoTurnRunning) {
  FakeProvider provider;
  provider.push(text_reply("fine"));
  HostProcess host(with_env({{"OPENAI_API_KEY", "sk"}}));
  // Four shapes without a usable message: a number, no field at all, a text in place of the
  // object, and null. They share one error.
  for (const Json& args : {Json{{"message", 42}, {"conversation_id", "bad"}},
                           Json{{"conversation_id", "bad"}}, Json("text"), Json()}) {
    EXPECT_EQ(expect_error(host, "agent_chat_send", args), "message required") << args.dump();
  }
  // No conversation was created for the refused requests, not even an empty one.
  EXPECT_EQ(expect_ok(host, "agent_chat_history"), Json::array());
  EXPECT_EQ(expect_error(host, "agent_chat_cancel", {{"conversation_id", 7}}),
            "conversation_id required");
  // Wrong types elsewhere fall back to their defaults and the turn still runs.
  const Json result = expect_ok(host, "agent_chat_send",
                                {{"message", "fine?"},
                                 {"conversation_id", "bad"},
                                 {"tools_enabled", "yes"},
                                 {"max_tool_rounds", "many"},
                                 {"skills", "not a list"},
                                 {"base_url", provider.base_url()}});
  EXPECT_EQ(result["reply"], "fine");
  // "yes" is not a boolean, so the default of true applies.
  EXPECT_EQ(result["tools_enabled"], true);
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace zelk::testing
