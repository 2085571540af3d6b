// The agent commands through the built program: conversations in the real store, stored
// secrets, the provider, model and tool pickers, child permissions, and the names that go on
// along the chain. Everything that is stored is still there after a restart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "credentials/store.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/host_restarts.h"
#include "zelk_db.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// The masked form in the answers, sk...0b7a, holds only the two ends of this text, so a search for
// the whole of it finds a leak and passes over the mask.
constexpr std::string_view kProviderKeyCanary = "sk-zelk-LEAK-CANARY-5d1e0b7a";

using AgentCommandsE2E = HostRestartTest;

// Writes a row straight into the store, past the commands. The tables must exist already, and the
// order of the history is set by the updated_at given here.
void plant_conversation(ZelkDb& db, const std::string& id, const std::string& title,
                        const std::string& updated_at, const std::string& body) {
  db.run(
      "INSERT INTO agent_conversations (id, title, mode, created_at, updated_at, body) "
      "VALUES (?1, ?2, 'Chat', '2026-01-01T00:00:00+00:00', ?3, ?4)",
      {id, title, updated_at, body});
}

// Builds the stored body with messages numbered from zero: a count of 2 gives "hello 0" and "hello
// 1", and 0 gives an empty list. Its updated_at is the same for each conversation, so it cannot be
// what sorts the history.
std::string conversation_body(const std::string& id, const std::string& title, int messages) {
  Json body = {{"id", id},
               {"title", title},
               {"messages", Json::array()},
               {"created_at", "2026-01-01T00:00:00+00:00"},
               {"updated_at", "2026-01-01T00:00:00+00:00"},
               {"workspace_id", nullptr},
               {"mode", "Chat"},
               {"model", nullptr},
               {"provider", nullptr},
               {"session_memory", Json::object()}};
  for (int i = 0; i < messages; ++i) {
    body["messages"].push_back({{"id", "m" + std::to_string(i)},
                                {"role", "User"},
                                {"content", "hello " + std::to_string(i)},
                                {"timestamp", "2026-01-01T00:00:00+00:00"},
                                {"tool_call_id", nullptr},
                                {"tool_name", nullptr}});
  }
  return body.dump();
}

// Keeps the order of the rows, so a comparison checks the sorting as well as the members.
std::vector<std::string> ids_of(const Json& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row["id"]);
  return ids;
}

TEST_F(AgentCommandsE2E, ConversationsLiveInTheStoreAndSurviveARestart) {
  start();
  // The first list creates the conversation tables in the new database.
  EXPECT_EQ(ok("agent_chat_history"), Json::array());
  // The host is stopped before the test opens the same database itself.
  stop();
  {
    // The enclosing block closes the database again before the next start.
    ZelkDb db(host_data_dir());
    plant_conversation(db, "old", "Old parser work", "2026-01-02T00:00:00+00:00",
                       conversation_body("old", "Old parser work", 2));
    plant_conversation(db, "new", "Fresh start", "2026-01-03T00:00:00+00:00",
                       conversation_body("new", "Fresh start", 1));
    // The messages here are text instead of a list. Such a row must not break the listing: it
    // counts as 0 messages, and agent_chat_get hands the value back as it is.
    plant_conversation(db, "odd", "Odd one", "2026-01-01T00:00:00+00:00",
                       R"({"messages":"not a list"})");
  }
  start();
  const Json history = ok("agent_chat_history");
  // Newest first by the updated_at column, although the rows were planted in another order.
  EXPECT_EQ(ids_of(history), (std::vector<std::string>{"new", "old", "odd"}));
  EXPECT_EQ(history[1]["message_count"], 2);
  EXPECT_EQ(history[2]["message_count"], 0);

  EXPECT_EQ(error("agent_chat_get"), "conversation_id required");
  EXPECT_EQ(error("agent_chat_get", {{"id", "gone"}}), "Conversation not found: gone");
  // The id is taken under more than one name: conversationId here, id in the calls around it.
  const Json old = ok("agent_chat_get", {{"conversationId", "old"}});
  EXPECT_EQ(old["title"], "Old parser work");
  // Stored as "Chat", answered in lower case.
  EXPECT_EQ(old["mode"], "chat");
  EXPECT_EQ(old["messages"][1]["content"], "hello 1");
  EXPECT_EQ(ok("agent_chat_get", {{"id", "odd"}})["messages"], "not a list");

  // The search ignores case: "PARSER" finds the title "Old parser work".
  EXPECT_EQ(ids_of(ok("agent_chat_search", {{"query", "PARSER"}})),
            std::vector<std::string>{"old"});
  // A limit of 0 means no rows, not no limit. With 1, "hello" matches both "new" and "old", and
  // the newer one is kept.
  EXPECT_EQ(ok("agent_chat_search", {{"q", "hello"}, {"limit", 0}}), Json::array());
  EXPECT_EQ(ids_of(ok("agent_chat_search", {{"q", "hello"}, {"limit", 1}})),
            std::vector<std::string>{"new"});

  // An id that is present but unusable must be an error. Clearing without an id, as done further
  // down, empties the whole history, so a number or a null must not be taken for no id at all; the
  // count of 3 shows that nothing was lost.
  EXPECT_EQ(error("agent_chat_clear", {{"id", 12}}), "conversation_id required");
  EXPECT_EQ(error("agent_chat_clear", {{"conversation_id", nullptr}}), "conversation_id required");
  EXPECT_EQ(ok("agent_chat_history").size(), 3u);
  EXPECT_EQ(ok("agent_chat_clear", {{"id", "odd"}}), nullptr);
  restart();
  EXPECT_EQ(ids_of(ok("agent_chat_history")), (std::vector<std::string>{"new", "old"}));
  EXPECT_EQ(ok("agent_chat_clear"), nullptr);
  restart();
  EXPECT_EQ(ok("agent_chat_history"), Json::array());
  stop();
}

TEST_F(AgentCommandsE2E, CredentialsAnswerMaskedReferencesAndKeepTheirSecretsAcrossARestart) {
  std::vector<std::string> output;
  // Called after each stop, while host() still is the process that ended, so that the output of
  // both runs is gathered for the search at the end.
  auto keep_output = [&](const HostProcess& host) {
    for (const auto& line : host.protocol_lines()) output.push_back(line);
    for (const auto& line : host.log_lines()) output.push_back(line);
  };
  start();
  const Json put = {{"id", "ssh.box"}, {"secret", kProviderKeyCanary}, {"kind", "SSH_Password"}};
  // The kind loses its capitals and underscore, the missing label is made from the id, and the
  // secret comes back only in masked form.
  const Json ref = ok("credential_put", put);
  EXPECT_EQ(ref, (Json{{"id", "ssh.box"},
                       {"kind", "sshpassword"},
                       {"label", "ssh.box credential"},
                       {"masked", "sk...0b7a"}}));
  // Storing the same id again through the other command gives the same reference and adds no
  // second entry, as the count of 2 below shows.
  EXPECT_EQ(ok("credential_migrate_from_plaintext", put), ref);
  EXPECT_EQ(error("credential_put", {{"id", "a/b"}, {"secret", kProviderKeyCanary}}),
            "invalid credential reference: a/b");
  // Without a kind the credential becomes an "apikey".
  EXPECT_EQ(ok("credential_put",
               {{"id", "provider.openai"}, {"secret", kProviderKeyCanary}, {"label", "OpenAI"}})["kind"],
            "apikey");
  const Json listed = ok("credential_list");
  EXPECT_EQ(listed.size(), 2u);
  for (const auto& r : listed) EXPECT_NE(r["id"], "a/b");
  // Deleting an id that was never stored succeeds, but leaving the id out is an error.
  EXPECT_EQ(ok("credential_delete", {{"id", "never.stored"}}), nullptr);
  EXPECT_EQ(error("credential_delete"), "id required");
  stop();
  keep_output(host());
  start();
  EXPECT_EQ(ok("credential_list").size(), 2u);
  EXPECT_EQ(ok("credential_delete", {{"id", "provider.openai"}}), nullptr);
  stop();
  keep_output(host());
  // With the host stopped, the test opens the credential folder itself. This shows what is really
  // kept: the whole secret for ssh.box, and nothing for the deleted or the refused id.
  auto store = credentials::open_file_credential_backend(host_data_dir() / "credentials");
  ASSERT_TRUE(store) << store.error().to_string();
  EXPECT_EQ((*store)->get_credential_secret("ssh.box").value_or(""), kProviderKeyCanary);
  EXPECT_FALSE((*store)->get_credential_secret("provider.openai"));
  EXPECT_FALSE((*store)->get_credential_secret("a/b"));
  // The request lines held the secret; nothing the host wrote does.
  for (const auto& line : output) EXPECT_EQ(line.find(kProviderKeyCanary), std::string::npos) << line;
}

TEST_F(AgentCommandsE2E, PickersPermissionsAndNamesThatGoOnAlongTheChain) {
  // This test runs a host of its own, not the fixture's, as it needs no restart.
  HostProcess host(host_options());
  EXPECT_EQ(expect_ok(host, "agent_chat_providers"),
            Json({"openai", "anthropic", "deepseek", "groq", "custom_openai", "generic"}));

  const Json generic = expect_ok(host, "agent_chat_list_models", {{"provider", "generic"}});
  ASSERT_GE(generic.size(), 2u);
  EXPECT_EQ(generic.front()["track"], "official_cloud");
  EXPECT_EQ(generic.back()["id"], "default");
  // No server is started for this base_url, so the five ids have to come from the program itself.
  const Json custom =
      expect_ok(host, "agent_chat_list_models",
                {{"provider", "custom_openai"}, {"base_url", "http://127.0.0.1:1/v1"}});
  EXPECT_EQ(ids_of(custom), (std::vector<std::string>{"gpt-4o", "gpt-4o-mini", "o3-mini", "gpt-4.1",
                                                      "gpt-4.1-mini"}));
  EXPECT_EQ(custom[0]["provider"], "custom_openai");

  const Json tools = expect_ok(host, "agent_chat_tools");
  // The count is exact, so adding or removing a tool means changing it here too.
  ASSERT_EQ(tools.size(), 130u);
  EXPECT_EQ(tools[0]["name"], "zelk_read_file");
  EXPECT_FALSE(tools[0]["description"].get<std::string>().empty());

  struct Case {
    Json args;
    Json resolved;
  };
  // Without arguments the answer is workspace, confirm and agent. A parent's "full" access comes
  // down to "workspace" in each row that has one. The parent may be given as flat keys or as an
  // object. Its "auto" approval is kept for the verify role in agent mode, but becomes "confirm"
  // when plan mode is requested.
  const Case cases[] = {
      {Json::object(), {{"access", "workspace"}, {"approval", "confirm"}, {"mode", "agent"}}},
      {{{"role", "Explore"}, {"parent_mode", "execute"}, {"parent_access", "full"}},
       {{"access", "workspace"}, {"approval", "confirm"}, {"mode", "plan"}}},
      {{{"role", "verify"},
        {"parent", {{"mode", "execute"}, {"approval", "auto"}, {"access", "full"}}}},
       {{"access", "workspace"}, {"approval", "auto"}, {"mode", "agent"}}},
      {{{"parent", {{"mode", "agent"}, {"approval", "auto"}, {"access", "full"}}},
        {"requested", {{"mode", "plan"}}}},
       {{"access", "workspace"}, {"approval", "confirm"}, {"mode", "plan"}}},
  };
  for (const auto& c : cases) {
    const Json answer = expect_ok(host, "agent_permission_resolve", c.args);
    EXPECT_EQ(answer["resolved"], c.resolved) << c.args;
    EXPECT_EQ(answer["elevated"], false);
  }

  // "agent_chat" is also the start of names that are answered, such as agent_chat_history, so
  // names must match as a whole. The message repeats the name as it was sent, capitals included.
  for (const char* cmd : {"agent_chat", "AGENT_CONVERSATIONS"}) {
    EXPECT_EQ(expect_error(host, cmd, {{"conversation_id", "c"}}),
              std::string("command not yet wired in zelk-host: ") + cmd);
  }
  // The end of its input is the host's signal to finish, and it must do so with status 0.
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace zelk::testing
