// Connections against a real sshd on 127.0.0.1: authentication, the host-key check before
// any credential goes out, and proxy commands over a socket pair.
#include "ssh/connection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ssh/ssh_servers.h"
#include "support/host_folders.h"
#include "support/processes.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace zelk::ssh {
namespace {

namespace fs = std::filesystem;
using testing::add_known_host;

// Gives each test its own keys and its own running server. The server's key is not listed in
// known_hosts here, so a test that expects to get past the host-key check must first call
// add_known_host() or trust the fingerprint.
class SshConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = testing::TestKeys::make(folder_.path() / "keys");
    server_ = std::make_unique<testing::SshdServer>(keys_);
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
    // without a server.
    ASSERT_TRUE(server_->ok()) << "sshd did not start";
  }

  // The starting point for the tests: the accepted user key, ten seconds and no trusted
  // fingerprint. Tests change single fields of their own copy, so a refusal can be traced to that
  // change.
  SshConnectConfig key_config() const {
    return SshConnectConfig{.host = "127.0.0.1",
                            .port = static_cast<std::uint16_t>(server_->port()),
                            .username = testing::current_user_name(),
                            .auth = KeyAuth{.key_path = keys_.user_key.string()},
                            .timeout = std::chrono::seconds(10)};
  }

  // Trusting the fingerprint a host-key refusal names lets the key through no more.
  void expect_trusting_changes_nothing(const std::string& refusal) const {
    auto trusted = key_config();
    // The refusal ends with a space and the fingerprint, so the text after the last space is just
    // what trust_host_key takes.
    trusted.trust_host_key = refusal.substr(refusal.rfind(' ') + 1);
    auto still = connect_ssh_session(trusted);
    ASSERT_FALSE(still);
    // The same text again shows that the refusal did not turn into a different one.
    EXPECT_EQ(still.error().to_string(), refusal);
  }

  // OpenSSH logs a line with "Accepted" for a successful login. The line can arrive a little after
  // the client is done, so a test that expects it has to wait for it.
  bool server_authenticated_anyone() const {
    return server_->log().find("Accepted") != std::string::npos;
  }

  // Members are destroyed in reverse order, so the server object goes before the folder that holds
  // its keys.
  testing::TempFolder folder_;
  testing::TestKeys keys_;
  std::unique_ptr<testing::SshdServer> server_;
};

TEST_F(SshConnectionTest, KeyConnectsAndKeepsAlive) {
  add_known_host(server_->port(), keys_.host_key);
  auto session = connect_ssh_session(key_config());
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_TRUE(is_ssh_session_authenticated(*session));
  auto seconds = send_ssh_keepalive(*session);
  ASSERT_TRUE(seconds) << seconds.error().to_string();
  EXPECT_EQ(*seconds, 30u);
  // No proxy command was configured, so the session has no process of its own.
  EXPECT_FALSE(session->proxy_pid());
}

TEST_F(SshConnectionTest, LockedKeyNeedsItsPassphrase) {
  add_known_host(server_->port(), keys_.host_key);
  auto config = key_config();
  config.auth = KeyAuth{.key_path = keys_.locked_key.string(),
                        .passphrase = testing::TestKeys::kLockedKeyPassphrase};
  auto session = connect_ssh_session(config);
  ASSERT_TRUE(session) << session.error().to_string();

  // Only the passphrase differs from the attempt that worked, so the refusal can only come from
  // unlocking the key.
  config.auth = KeyAuth{.key_path = keys_.locked_key.string(), .passphrase = "wrong"};
  auto refused = connect_ssh_session(config);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("Authentication failed: "))
      << refused.error().to_string();
}

TEST_F(SshConnectionTest, FailuresCarryTheirKind) {
  add_known_host(server_->port(), keys_.host_key);
  auto stranger = key_config();
  // The host key is listed, so the connection gets as far as authentication, where the server does
  // not accept this key.
  stranger.auth = KeyAuth{.key_path = keys_.stranger_key.string()};
  auto refused = connect_ssh_session(stranger);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("Authentication failed: [Session("))
      << refused.error().to_string();

  auto nobody = key_config();
  // Nothing listens on a port that was just found free, so the system refuses the connection; 111
  // is that error's number on Linux.
  nobody.port = static_cast<std::uint16_t>(testing::pick_free_port());
  auto unreachable = connect_ssh_session(nobody);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().to_string(), "IO error: Connection refused (os error 111)");

  auto zero = key_config();
  // A timeout of zero is an error, not a wait without end.
  zero.timeout = std::chrono::milliseconds(0);
  auto refused_timeout = connect_ssh_session(zero);
  ASSERT_FALSE(refused_timeout);
  EXPECT_TRUE(refused_timeout.error().to_string().starts_with("IO error: "));
}

TEST_F(SshConnectionTest, UnknownHostIsRefusedBeforeAuthenticationUntilTrusted) {
  auto refused = connect_ssh_session(key_config());
  ASSERT_FALSE(refused);
  const std::string text = refused.error().to_string();
  const std::string prefix = "Connection failed: host key not known: 127.0.0.1 port " +
                             std::to_string(server_->port()) + " SHA256:";
  ASSERT_TRUE(text.starts_with(prefix)) << text;
  // The refusal comes from the host-key check, which runs before a credential is sent, so the
  // server has seen no login.
  EXPECT_FALSE(server_authenticated_anyone());
  // A refusal alone must not create the known_hosts file, or asking would already change what is
  // trusted.
  EXPECT_FALSE(fs::exists(testing::test_known_hosts_path()));

  // A fingerprint of some other key trusts nothing.
  auto wrong = key_config();
  wrong.trust_host_key = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  ASSERT_FALSE(connect_ssh_session(wrong));
  EXPECT_FALSE(fs::exists(testing::test_known_hosts_path()));

  auto trusted = key_config();
  // The way a caller is meant to go on: take the fingerprint out of the refusal and connect again
  // with it.
  trusted.trust_host_key = text.substr(text.rfind(' ') + 1);
  auto session = connect_ssh_session(trusted);
  ASSERT_TRUE(session) << session.error().to_string();
  const auto known = testing::test_known_hosts_path();
  // Trusting writes a single line. The name is in the bracketed form with its port, as known_hosts
  // needs for ports other than 22.
  EXPECT_EQ(testing::read_file_bytes(known),
            "[127.0.0.1]:" + std::to_string(server_->port()) + " " +
                testing::TestKeys::public_key_text(keys_.host_key) + "\n");
  // The new file can be read and written by its owner alone, and its folder is closed to others as
  // well.
  EXPECT_EQ(fs::status(known).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(known.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // From now on the listed key is enough; and the server's log does show a login.
  EXPECT_TRUE(connect_ssh_session(key_config()));
  EXPECT_TRUE(testing::wait_until([&] { return server_authenticated_anyone(); }));
}

TEST_F(SshConnectionTest, ListedHostWithAnotherKeyIsRefusedEvenWhenTrusted) {
  struct Case {
    const char* what;
    fs::path listed_key;
  };
  // Both kinds must count as a mismatch. If a listed key of another type were taken for an unknown
  // host, trusting the fingerprint would let the changed key in.
  const Case cases[] = {{"another ed25519 key", keys_.other_host_key},
                        {"a key of another type", keys_.ecdsa_host_key}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's entry, so that the file lists only the key under test.
    fs::remove(testing::test_known_hosts_path());
    add_known_host(server_->port(), c.listed_key);
    auto refused = connect_ssh_session(key_config());
    ASSERT_FALSE(refused);
    const std::string text = refused.error().to_string();
    EXPECT_TRUE(text.starts_with("Connection failed: host key mismatch: 127.0.0.1 port " +
                                 std::to_string(server_->port()) + " SHA256:"))
        << text;
    // A fatal failure inside the helper leaves only the helper; this macro makes it end the test
    // too.
    ASSERT_NO_FATAL_FAILURE(expect_trusting_changes_nothing(text));
  }
  EXPECT_FALSE(server_authenticated_anyone());
}

TEST_F(SshConnectionTest, KnownHostsNamesArePortAwareAndMayBeHashed) {
  // Listed for port 22 only: not this server.
  add_known_host(server_->port(), keys_.host_key, "127.0.0.1");
  // An entry without a port does not cover the server's other port, so the host counts as unknown,
  // not as mismatched.
  auto refused = connect_ssh_session(key_config());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("Connection failed: host key not known: "));

  add_known_host(server_->port(), keys_.host_key);
  // With -H, ssh-keygen replaces the host names in the file by hashes. The check after it makes
  // sure the plain name is gone, so the connection below has to match the hashed one.
  ASSERT_EQ(testing::run_briefly(
                {"ssh-keygen", "-q", "-H", "-f", testing::test_known_hosts_path().string()}),
            0);
  ASSERT_EQ(testing::read_file_bytes(testing::test_known_hosts_path()).find("[127.0.0.1]"),
            std::string::npos);
  auto session = connect_ssh_session(key_config());
  EXPECT_TRUE(session) << session.error().to_string();
}

// A file edited on Windows ends its lines with CR LF; "@revoked" refuses its key whatever
// else lists or trusts it, and trusting it never writes it back.
TEST_F(SshConnectionTest, KnownHostsLinesEndedByCrLfCountAndRevokedKeysNeverConnect) {
  const std::string port = std::to_string(server_->port());
  const std::string name = "[127.0.0.1]:" + port;
  const std::string host_key = testing::TestKeys::public_key_text(keys_.host_key);
  const std::string other_key = testing::TestKeys::public_key_text(keys_.other_host_key);
  struct Case {
    const char* what;
    std::string known_hosts;
    bool connects;
  };
  // Revoking concerns a key, not a host: in the second case the pattern matches this server but
  // the key is another one, so it connects. In the last case the same key is both revoked and
  // listed, and the revocation wins. A tab after the marker separates as well as a space.
  const Case cases[] = {
      {"listed with CR LF", "# mine\r\n" + name + " " + host_key + " me@pc\r\n", true},
      {"another key revoked", "@revoked * " + other_key + "\r\n" + name + " " + host_key + "\n",
       true},
      {"revoked alone", "@revoked * " + host_key + "\n", false},
      {"revoked with CR LF, listed too",
       "@revoked\t" + name + " " + host_key + " old\r\n" + name + " " + host_key + "\r\n", false},
  };
  const auto known = testing::test_known_hosts_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(known.parent_path());
    // Replaces the whole file for each case and writes the bytes as given, line ends included.
    std::ofstream(known, std::ios::binary | std::ios::trunc) << c.known_hosts;
    auto session = connect_ssh_session(key_config());
    ASSERT_EQ(session.has_value(), c.connects) << session.error().to_string();
    if (c.connects) continue;
    const std::string text = session.error().to_string();
    EXPECT_TRUE(text.starts_with("Connection failed: host key revoked: 127.0.0.1 port " + port +
                                 " SHA256:"))
        << text;
    ASSERT_NO_FATAL_FAILURE(expect_trusting_changes_nothing(text));
    // The attempt to trust the key must leave the file byte for byte as it was.
    EXPECT_EQ(testing::read_file_bytes(known), c.known_hosts);
  }
}

// The key is read as a regular file with a cap before anything connects: a FIFO with no
// writer, a device that never ends or a huge file cannot hold the call.
TEST_F(SshConnectionTest, AKeyPathThatIsNoRegularFileIsRefusedAtOnce) {
  // With the host key listed, a failure below cannot be blamed on the host-key check.
  add_known_host(server_->port(), keys_.host_key);
  const fs::path fifo = folder_.path() / "key.fifo";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = folder_.path() / "huge.key";
  // The file has to exist before it can be resized. Growing it to 300 MiB (300 << 20 is 314572800
  // bytes) needs no data to be written.
  std::ofstream(huge).close();
  fs::resize_file(huge, std::uintmax_t{300} << 20);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {fifo.string(), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {folder_.path().string(), "not a regular file"},
      {huge.string(), "File too large"},
      {(folder_.path() / "missing").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto config = key_config();
    config.auth = KeyAuth{.key_path = c.path};
    auto refused = connect_ssh_session(config);
    ASSERT_FALSE(refused) << c.path;
    // The message names the path and the reason, so the exact text shows which check refused the
    // file.
    EXPECT_EQ(refused.error().to_string(),
              "Authentication failed: private key " + c.path + ": " + c.error);
  }
  EXPECT_FALSE(server_authenticated_anyone());
}

// libssh2 sends a keep-alive only once its interval passed; a closed transport is reported at
// once, and shows in the transport check while no operation runs.
TEST_F(SshConnectionTest, KeepAliveOnAClosedConnectionFails) {
  add_known_host(server_->port(), keys_.host_key);
  // Two sessions cover both ways to lose a connection: the server ends the first, and this side
  // closes the second.
  auto lost = connect_ssh_session(key_config());
  ASSERT_TRUE(lost) << lost.error().to_string();
  auto closed = connect_ssh_session(key_config());
  ASSERT_TRUE(closed) << closed.error().to_string();
  // Checked while the connection is still up, so that the later true means a change.
  EXPECT_FALSE(ssh_transport_closed(*lost));

  close_ssh_transport(*closed);
  EXPECT_TRUE(ssh_transport_closed(*closed));
  server_->kill_connections();
  // The end of the connection arrives on its own time, so the test polls for it instead of asking
  // once.
  ASSERT_TRUE(testing::wait_until([&] { return ssh_transport_closed(*lost); }));
  // Goes through pointers, so the loop works on the two sessions themselves. Both must give the
  // same message, whichever side closed.
  for (const auto* session : {&*lost, &*closed}) {
    auto sent = send_ssh_keepalive(*session);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().to_string(),
              "Connection failed: keepalive failed: the connection was closed");
  }
}

TEST_F(SshConnectionTest, ProxyCommandThroughSocksAuthenticatesAndEndsWithTheSession) {
  add_known_host(server_->port(), keys_.host_key);
  testing::SocksProxy socks(*server_, keys_);
  ASSERT_TRUE(socks.ok()) << "ssh -D did not start";
  auto config = key_config();
  // For nc, -X 5 selects SOCKS version 5 and -x names the proxy; the last two arguments are the
  // server as seen from there.
  config.proxy_command = "nc -X 5 -x 127.0.0.1:" + std::to_string(socks.port()) + " 127.0.0.1 " +
                         std::to_string(server_->port());
  // Kept outside the block, because the pid is needed after the session that owns the process is
  // gone.
  int proxy_pid = -1;
  {
    auto session = connect_ssh_session(config);
    ASSERT_TRUE(session) << session.error().to_string();
    EXPECT_TRUE(is_ssh_session_authenticated(*session));
    ASSERT_TRUE(session->proxy_pid());
    proxy_pid = *session->proxy_pid();
    EXPECT_TRUE(testing::process_alive(proxy_pid));
    EXPECT_TRUE(send_ssh_keepalive(*session));
  }
  // Dropping the last handle killed the proxy's whole group (the shell and its nc) and reaped
  // the proxy.
  EXPECT_FALSE(testing::process_alive(proxy_pid));
  EXPECT_TRUE(testing::group_gone(proxy_pid));
  EXPECT_FALSE(testing::live_children(::getpid()).contains(proxy_pid));
}

TEST_F(SshConnectionTest, ProxyCommandThatExitsAtOnceFailsTheHandshake) {
  // The host key is deliberately not listed: the handshake comes before the check, so its failure
  // is the one reported.
  auto config = key_config();
  // The command writes to standard error only and sends no SSH data. Its exit status of 0 does not
  // make the connection a success.
  config.proxy_command = "echo noise >&2; exit 0";
  auto refused = connect_ssh_session(config);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with(
      "Connection failed: handshake with 127.0.0.1 failed: "))
      << refused.error().to_string();
}

}  // namespace
}  // namespace zelk::ssh
