// The SSH session commands end to end: the built zelk-host against a real sshd, an
// ssh-agent and a password-only server, with HOME a fresh folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ssh/host_ssh_fixture.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Follows one session from connect to disconnect on a freshly started host. The counts of 1 and
// the use of index 0 hold because nothing else has registered a session there.
TEST_F(HostSshTest, ConnectListsAndDisconnects) {
  auto host = start_host();
  const Json connected = expect_ok(*host, "ssh_connect", key_args(keys_.user_key));
  ASSERT_EQ(connected["connected"], true) << connected.dump();
  EXPECT_EQ(connected["host"], "127.0.0.1");
  EXPECT_EQ(connected["username"], current_user_name());
  const std::string id = connected["session_id"];
  // Only the length of the id is checked, not its form. Later calls pass it back unchanged.
  EXPECT_EQ(id.size(), 36u);

  const Json list = expect_ok(*host, "ssh_session_list");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  const Json& row = list[0];
  EXPECT_EQ(row["id"], id);
  EXPECT_EQ(row["port"], server_->port());
  EXPECT_EQ(row["connected"], true);
  EXPECT_EQ(row["reconnect_attempts"], 0);
  EXPECT_TRUE(row["last_error"].is_null());
  EXPECT_TRUE(row["password_credential_id"].is_null());
  // Times are given in UTC with a numeric offset, so a "Z" ending would fail here.
  EXPECT_TRUE(row["created_at"].get<std::string>().ends_with("+00:00")) << row.dump();
  EXPECT_TRUE(row["last_activity_at"].get<std::string>().ends_with("+00:00"));

  const Json shared = expect_ok(*host, "ssh_shared_state");
  EXPECT_EQ(shared["session_count"], 1);
  EXPECT_EQ(shared["sessions"][0]["id"], id);
  EXPECT_EQ(shared["source"], "RemoteSessionRegistry");
  EXPECT_EQ(shared["shared_with"], Json({"ui", "kvr ssh", "zelk-host"}));

  // Without an id the keep-alive covers the live sessions and answers a count with a list of
  // results. With an id it answers one flat object, as the reconnect test below shows.
  const Json alive = expect_ok(*host, "ssh_keepalive");
  EXPECT_EQ(alive["count"], 1);
  EXPECT_EQ(alive["ok"], true);
  ASSERT_EQ(alive["results"].size(), 1u);
  EXPECT_EQ(alive["results"][0]["session_id"], id);
  EXPECT_EQ(alive["results"][0]["ok"], true);
  EXPECT_EQ(alive["results"][0]["seconds_to_next"], 30);

  EXPECT_TRUE(expect_ok(*host, "ssh_session_disconnect", {{"session_id", id}}).is_null());
  EXPECT_EQ(expect_ok(*host, "ssh_session_list"), Json::array());
  // The second disconnect names the session through "id" instead of "session_id", so it covers
  // both spellings. It also shows that removing a session twice is an error, not a silent success.
  EXPECT_EQ(expect_error(*host, "ssh_session_disconnect", {{"id", id}}),
            "remote session not found: " + id);
}

// Both sessions opened here stay registered until the end, because the last loop reconnects them
// by id after deleting the credential each one was opened with.
TEST_F(HostSshTest, SecretsComeFromTheCredentialStore) {
  auto host = start_host();
  Json locked = key_args(keys_.locked_key);
  locked["passphrase_credential_id"] = "ssh-pass";
  EXPECT_EQ(expect_error(*host, "ssh_connect", locked), "credential not found: ssh-pass");
  // A first connect that fails leaves no row. A failed reconnect differs: it keeps its row and
  // records the error there.
  EXPECT_EQ(expect_ok(*host, "ssh_session_list"), Json::array());

  expect_ok(*host, "credential_put",
            {{"id", "ssh-pass"}, {"secret", TestKeys::kLockedKeyPassphrase}});
  // The arguments are the same ones that failed above. Only the credential store has changed, so
  // the passphrase must have come from there.
  const Json by_key = expect_ok(*host, "ssh_connect", locked);
  EXPECT_EQ(by_key["connected"], true);

  PasswordServer passwords(keys_, current_user_name(), "hunter2 but longer");
  ASSERT_TRUE(passwords.ok()) << "password server did not start";
  // The entry SetUp adds is for the port of the sshd. This server has the same host key on another
  // port and needs its own entry, or the connect would end at the host key check before any
  // password is tried.
  add_known_host(passwords.port(), keys_.host_key);
  expect_ok(*host, "credential_put", {{"id", "ssh-password"}, {"secret", "hunter2 but longer"}});
  // The password given inline is wrong on purpose: the connect can succeed only if the stored
  // credential takes precedence over it.
  const Json by_password = {{"host", "127.0.0.1"},
                            {"port", passwords.port()},
                            {"user", current_user_name()},
                            {"password", "not this one"},
                            {"password_credential_id", "ssh-password"}};
  const Json connected = expect_ok(*host, "ssh_connect", by_password);
  EXPECT_EQ(connected["connected"], true);
  const Json list = expect_ok(*host, "ssh_session_list");
  // Two sessions are registered by now, so the row is looked up by id, not by position. The flag
  // makes the test fail if no row matches, where the loop alone would pass without checking
  // anything.
  bool found = false;
  for (const auto& row : list) {
    if (row["id"] == connected["session_id"]) {
      found = true;
      EXPECT_EQ(row["password_credential_id"], "ssh-password");
    }
  }
  EXPECT_TRUE(found) << list.dump();

  // With the credential id gone, the inline password is the one used, and the server refuses it.
  Json wrong = by_password;
  wrong.erase("password_credential_id");
  EXPECT_TRUE(expect_error(*host, "ssh_connect", wrong).starts_with("Authentication failed: "));

  // Each connect reads the store again: a deleted credential logs nothing in any more.
  for (const auto& [session, credential] : {std::pair{by_key["session_id"], "ssh-pass"},
                                            std::pair{connected["session_id"], "ssh-password"}}) {
    // The session connected while its credential still existed. Deleting it now means that only a
    // fresh read of the store during the reconnect can produce the expected error.
    expect_ok(*host, "credential_delete", {{"id", credential}});
    const std::string error = expect_error(*host, "ssh_session_reconnect", {{"id", session}});
    EXPECT_EQ(error, std::string("credential not found: ") + credential);
    for (const auto& row : expect_ok(*host, "ssh_session_list")) {
      // The other session has its own state, so only the row of the session just reconnected is
      // checked.
      if (row["id"] != session) continue;
      EXPECT_EQ(row["connected"], false);
      EXPECT_EQ(row["last_error"], error);
    }
  }
}

TEST_F(HostSshTest, AgentAuthenticatesWhenNoKeyOrPasswordIsGiven) {
  // Two agents, one holding the user's key and one holding none. They are declared before the
  // hosts that use their sockets and so are destroyed after them.
  SshAgent loaded(folder_.path());
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded.add(keys_.user_key));
  SshAgent empty(folder_.path());
  ASSERT_TRUE(empty.ok());
  // The empty password and the blank key path must count as not given, otherwise the agent would
  // not be what decides the login.
  const Json by_agent = {{"host", "127.0.0.1"},
                         {"port", server_->port()},
                         {"username", current_user_name()},
                         {"password", ""},
                         {"key_path", "   "}};
  {
    // The agent socket reaches the host through its environment at start, so each agent needs a
    // host of its own. The block destroys this one before the next starts.
    auto host = start_host({{"SSH_AUTH_SOCK", loaded.socket()}});
    EXPECT_EQ(expect_ok(*host, "ssh_connect", by_agent)["connected"], true);
    EXPECT_EQ(expect_ok(*host, "ssh_authority_paths")["ssh_auth_sock"], loaded.socket());
  }
  // The server and the arguments are those that just worked, so the refusal can come only from the
  // agent having no key.
  auto host = start_host({{"SSH_AUTH_SOCK", empty.socket()}});
  EXPECT_TRUE(expect_error(*host, "ssh_connect", by_agent).starts_with("Authentication failed: "));
  EXPECT_EQ(expect_ok(*host, "ssh_session_list"), Json::array());
}

TEST_F(HostSshTest, ReconnectAfterTheServerLostTheConnection) {
  auto host = start_host();
  const std::string id = expect_ok(*host, "ssh_connect", key_args(keys_.user_key))["session_id"];

  // This drops the open connections but leaves the server listening, which is why the reconnect
  // below can succeed. The later stop() is what makes a reconnect fail.
  server_->kill_connections();
  // The keep-alive and the list tell of the lost connection, although libssh2 would send
  // nothing for 30 s.
  Json lost;
  // The host may notice the closed connection a little later, so an early keep-alive can still
  // answer ok. The lambda keeps the latest answer in `lost` for the exact comparison that follows.
  ASSERT_TRUE(wait_until([&] {
    lost = expect_ok(*host, "ssh_keepalive", {{"id", id}});
    return lost["ok"] == false;
  }));
  EXPECT_EQ(lost, Json({{"error", "Connection failed: keepalive failed: the connection was closed"},
                        {"ok", false},
                        {"session_id", id}}));
  const Json down = expect_ok(*host, "ssh_session_list");
  EXPECT_EQ(down[0]["connected"], false);
  EXPECT_EQ(down[0]["last_error"], lost["error"]);

  // A successful reconnect keeps the session id, clears the last error and sets the attempt count
  // to 0.
  const Json row = expect_ok(*host, "ssh_session_reconnect", {{"session_id", id}});
  EXPECT_EQ(row["id"], id);
  EXPECT_EQ(row["connected"], true);
  EXPECT_EQ(row["reconnect_attempts"], 0);
  EXPECT_TRUE(row["last_error"].is_null());
  EXPECT_EQ(expect_ok(*host, "ssh_keepalive", {{"id", id}})["ok"], true);

  server_->stop();
  const std::string error = expect_error(*host, "ssh_session_reconnect", {{"sessionId", id}});
  // Which prefix appears depends on the step at which the connect breaks, so both are accepted.
  EXPECT_TRUE(error.starts_with("Connection failed: ") || error.starts_with("IO error: ")) << error;
  const Json list = expect_ok(*host, "ssh_session_list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["connected"], false);
  EXPECT_EQ(list[0]["last_error"], error);
  // The earlier success left the count at 0, so this single failure makes it 1.
  EXPECT_EQ(list[0]["reconnect_attempts"], 1);

  // A session without a live connection is skipped by the keep-alive of all sessions.
  const Json alive = expect_ok(*host, "ssh_keepalive");
  // No session was tried, so none failed: the answer is ok with a count of 0.
  EXPECT_EQ(alive, Json({{"count", 0}, {"ok", true}, {"results", Json::array()}}));
  // Asked for by id, the same session is not skipped. The command itself succeeds, while the "ok"
  // inside its result is false and a note gives the reason.
  const Json one = expect_ok(*host, "ssh_session_keepalive", {{"session_id", id}});
  EXPECT_EQ(one, Json({{"note", "no live connection"}, {"ok", false}, {"session_id", id}}));
}

// The list shows a connection the server closed even when nothing ran on it, and the next
// command connects again as for any session without a live connection.
TEST_F(HostSshTest, AClosedConnectionShowsInTheListAndTheNextCommandReconnects) {
  auto host = start_host();
  const std::string id = expect_ok(*host, "ssh_connect", key_args(keys_.user_key))["session_id"];
  server_->kill_connections();
  // No keep-alive or other command runs in between, so the list call itself has to notice the
  // closed connection.
  ASSERT_TRUE(
      wait_until([&] { return expect_ok(*host, "ssh_session_list")[0]["connected"] == false; }));
  EXPECT_EQ(expect_ok(*host, "ssh_session_list")[0]["last_error"],
            "Connection failed: the connection was closed");
  // The remote side is this same machine, so the local home folder is also a folder the server can
  // stat.
  const std::string home = std::getenv("HOME");
  // Nothing asks for a reconnect: the stat must bring the connection back under the same session
  // id.
  EXPECT_EQ(expect_ok(*host, "ssh_stat", {{"session_id", id}, {"path", home}})["is_dir"], true);
  EXPECT_EQ(expect_ok(*host, "ssh_session_list")[0]["connected"], true);
}

// Disconnecting closes the connection: a command running on it ends now, not when it would.
TEST_F(HostSshTest, DisconnectEndsARunningExecAtOnce) {
  auto host = start_host();
  const std::string id = expect_ok(*host, "ssh_connect", key_args(keys_.user_key))["session_id"];
  // The command creates this file before it sleeps. Waiting for it proves the exec is running; a
  // disconnect sent sooner might meet a command that had not started.
  const fs::path started = folder_.path() / "started";
  // send() returns a request id without waiting for the answer, so the disconnect can be issued
  // while the exec is still pending.
  const std::string exec = host->send(
      "ssh_exec", {{"session_id", id}, {"command", "touch '" + started.string() + "'; sleep 60"}});
  ASSERT_TRUE(wait_until([&] { return fs::exists(started); }));
  EXPECT_TRUE(expect_ok(*host, "ssh_session_disconnect", {{"session_id", id}}).is_null());
  // Four seconds is far below the 60 the command would sleep, so an answer in time means the
  // disconnect ended it.
  const auto answer = host->wait_response(exec, std::chrono::seconds(4));
  ASSERT_TRUE(answer) << "the exec ran on";
  // An exec cut off by a disconnect answers with a failure, unlike one that reaches its time-out,
  // which answers ok with the output so far.
  EXPECT_EQ((*answer)["ok"], false) << answer->dump();
  EXPECT_EQ(expect_ok(*host, "ssh_session_list"), Json::array());
}

TEST_F(HostSshTest, UnknownHostKeyIsRefusedUntilTheUserTrustsIt) {
  // SetUp has already listed the host key, so the file is removed to make the server unknown.
  fs::remove(test_known_hosts_path());
  auto host = start_host();
  const std::string error = expect_error(*host, "ssh_connect", key_args(keys_.user_key));
  const std::string prefix = "Connection failed: host key not known: 127.0.0.1 port " +
                             std::to_string(server_->port()) + " SHA256:";
  ASSERT_TRUE(error.starts_with(prefix)) << error;
  // sshd logs "Accepted" for a successful login. The key offered is a valid one, so the absence of
  // that word shows the host key was refused before the login.
  EXPECT_EQ(server_->log().find("Accepted"), std::string::npos);
  EXPECT_EQ(expect_ok(*host, "ssh_session_list"), Json::array());

  Json trusted = key_args(keys_.user_key);
  // The fingerprint is the last word of the error: from "... port 2201 SHA256:abc" this takes
  // "SHA256:abc". Trust is given for that exact key, not for the host in general.
  trusted["trust_host_key"] = error.substr(error.rfind(' ') + 1);
  EXPECT_EQ(expect_ok(*host, "ssh_connect", trusted)["connected"], true);
  // Trusting the key also records it in known_hosts, beyond the one connect that carried the
  // fingerprint.
  EXPECT_NE(
      read_file_bytes(test_known_hosts_path()).find(TestKeys::public_key_text(keys_.host_key)),
      std::string::npos);
}

// The lookup and a connect read known_hosts alike: a host whose key is revoked is not known,
// and the lookup says which lines revoke it.
TEST_F(HostSshTest, RevokedHostKeyIsNeitherKnownNorConnected) {
  // known_hosts writes a host on a port other than 22 as "[address]:port".
  const std::string name = "[127.0.0.1]:" + std::to_string(server_->port());
  const std::string key = TestKeys::public_key_text(keys_.host_key);
  auto host = start_host();
  struct Case {
    const char* what;
    std::string known_hosts;
  };
  // In the second case the key is also listed as good for this host, so a revocation, even one
  // under the pattern "*", must win over a plain match.
  const Case cases[] = {
      {"revoked only", "@revoked " + name + " " + key + "\n"},
      {"listed, and revoked for every host", name + " " + key + "\n@revoked * " + key + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Truncating drops the entry from SetUp and that of the previous case. The temporary stream
    // closes at the end of the statement, so the text is in the file before the host reads it. The
    // host keeps running across cases and so must read the file anew.
    std::ofstream(test_known_hosts_path(), std::ios::trunc) << c.known_hosts;
    const Json lookup = expect_ok(*host, "ssh_known_hosts_lookup", {{"host", "127.0.0.1"}});
    EXPECT_EQ(lookup["known"], false) << lookup.dump();
    EXPECT_EQ(lookup["matches"], Json::array());
    ASSERT_EQ(lookup["revoked"].size(), 1u) << lookup.dump();
    // The key text starts with its type, so the part before the first space is the expected type.
    EXPECT_EQ(lookup["revoked"][0]["key_type"], key.substr(0, key.find(' ')));

    const std::string error = expect_error(*host, "ssh_connect", key_args(keys_.user_key));
    EXPECT_TRUE(error.starts_with("Connection failed: host key revoked: 127.0.0.1 port ")) << error;
  }
  EXPECT_EQ(server_->log().find("Accepted"), std::string::npos);
}

TEST_F(HostSshTest, ArgumentsAreCheckedBeforeAnyConnection) {
  auto host = start_host();
  struct Case {
    const char* cmd;
    Json args;
    const char* error;
  };
  // "hostname" is not accepted in place of "host", and a value of the wrong type, such as the
  // number 7, counts as missing. The "nope" cases pass the argument check and fail at the session
  // lookup instead.
  const Case cases[] = {
      {"ssh_connect", {{"username", "u"}}, "host required"},
      {"ssh_connect", {{"hostname", "127.0.0.1"}, {"username", "u"}}, "host required"},
      {"ssh_connect", {{"host", "127.0.0.1"}}, "username required"},
      {"ssh_connect", {{"host", "127.0.0.1"}, {"username", 7}}, "username required"},
      {"ssh_session_reconnect", Json::object(), "session_id required"},
      {"ssh_session_disconnect", {{"session_id", 5}}, "session_id required"},
      {"ssh_session_reconnect", {{"id", "nope"}}, "remote session not found: nope"},
      {"ssh_keepalive", {{"id", "nope"}}, "remote session not found: nope"},
      {"ssh_known_hosts_lookup", Json::object(), "host required"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expect_error(*host, c.cmd, c.args), c.error) << c.cmd << " " << c.args.dump();
  }
  // None of the refused calls may leave a session behind.
  EXPECT_EQ(expect_ok(*host, "ssh_session_list"), Json::array());
  EXPECT_EQ(expect_ok(*host, "ssh_shared_state")["session_count"], 0);
}

TEST_F(HostSshTest, ConfigAndAuthorityPaths) {
  auto host = start_host();
  const fs::path ssh = fs::path(std::getenv("HOME")) / ".ssh";
  {
    // The inner block closes both streams, so their buffered text is written out before the host
    // parses the files.
    std::ofstream(ssh / "extra.conf") << "Host included\n  HostName inc.example\n";
    std::ofstream(ssh / "config") << "Include extra.conf\n"
                                  << "Host alpha beta\n  User alice\n  Port 2222\n"
                                  << "  IdentityFile ~/.ssh/id_alpha\n"
                                  << "Host gamma\n  HostName gamma.example\n";
  }
  const Json hosts = expect_ok(*host, "ssh_parse_config");
  // Several names on one Host line form one row, joined as "alpha, beta". Missing values become an
  // empty hostname or user, port 22 and a null identity file. "~" is expanded, and the included
  // host comes last although its Include stands first. The folder path is spliced into the JSON
  // text unescaped, so it must hold no quote or backslash.
  const Json expected = Json::parse(R"([
    {"host": "alpha, beta", "hostname": "", "port": 2222, "user": "alice",
     "identity_file": ")" + (ssh / "id_alpha").string() +
                                    R"("},
    {"host": "gamma", "hostname": "gamma.example", "port": 22, "user": "", "identity_file": null},
    {"host": "included", "hostname": "inc.example", "port": 22, "user": "", "identity_file": null}
  ])");
  EXPECT_EQ(hosts, expected);

  const Json paths = expect_ok(*host, "ssh_authority_paths");
  EXPECT_EQ(paths["config"], (ssh / "config").string());
  EXPECT_EQ(paths["config_exists"], true);
  EXPECT_EQ(paths["known_hosts"], (ssh / "known_hosts").string());
  EXPECT_EQ(paths["known_hosts_exists"], true);
  EXPECT_EQ(paths["platform"], "linux");

  // The blanks around the address are trimmed before the lookup, and the answer carries the
  // trimmed form.
  const Json lookup = expect_ok(*host, "ssh_known_hosts_lookup", {{"host", " 127.0.0.1 "}});
  EXPECT_EQ(lookup["host"], "127.0.0.1");
  EXPECT_EQ(lookup["known"], true);
  // The lookup names no port, yet it finds the one entry SetUp added for the port of the sshd.
  EXPECT_EQ(lookup["matches"].size(), 1u);
  EXPECT_EQ(lookup["revoked"], Json::array());
}

}  // namespace
}  // namespace zelk::testing
