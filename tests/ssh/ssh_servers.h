#pragma once
// Real SSH parts for tests, each started as the user that runs the test, on 127.0.0.1 only,
// and ended with its whole process group: an OpenSSH server with its own host key and
// authorised keys, an ssh-agent, a SOCKS5 proxy made by `ssh -N -D` through that server, and
// a password-only server (paramiko), since sshd cannot check the test user's password.
// Every wait has a deadline; a port taken between its choice and its use is chosen again.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelk::testing {

// A child in its own process group whose output is drained into memory while it runs.
class BackgroundProcess {
 public:
  BackgroundProcess(std::vector<std::string> argv,
                    std::vector<std::pair<std::string, std::string>> env = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  int pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Waits until standard output or error holds `text`; false when the child ended first or
  // the deadline passed.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);
  std::string output() const;
  bool running() const;
  // Kills every descendant, then the group, and reaps the child.
  void stop();

 private:
  struct Drain;
  int pid_ = -1;
  std::shared_ptr<Drain> drain_;
};

// Runs a program to its end (standard input /dev/null) within 10 seconds; its exit code, or
// -1 when it failed to start, was killed or ran out of time.
int run_briefly(const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& env = {},
                std::string* output = nullptr);

// A port on 127.0.0.1 that was free a moment ago.
int pick_free_port();

// Key files made by ssh-keygen in `folder`.
struct TestKeys {
  std::filesystem::path folder;
  std::filesystem::path host_key;         // the servers' ed25519 host key
  std::filesystem::path user_key;         // no passphrase; authorised
  std::filesystem::path locked_key;       // with kLockedKeyPassphrase; authorised
  std::filesystem::path stranger_key;     // not authorised
  std::filesystem::path other_host_key;   // an ed25519 key the servers do not have
  std::filesystem::path ecdsa_host_key;   // a key of another type the servers do not have
  static constexpr const char* kLockedKeyPassphrase = "open sesame";

  static TestKeys make(const std::filesystem::path& folder);
  // "<type> <base64>" of a public key file, without its comment.
  static std::string public_key_text(const std::filesystem::path& private_key);
};

// The user the test runs as: the name servers log in as.
std::string current_user_name();

class SshdServer {
 public:
  explicit SshdServer(const TestKeys& keys);
  ~SshdServer();
  bool ok() const { return process_ && process_->started(); }
  int port() const { return port_; }
  int pid() const { return process_ ? process_->pid() : -1; }
  // Ends the processes serving connections; the listener stays.
  void kill_connections();
  void stop();
  std::string log() const { return process_ ? process_->output() : std::string(); }

 private:
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

// Appends to HOME/.ssh/known_hosts a line naming `name` ("[127.0.0.1]:<port>" unless
// given) with the public key of `host_key`.
void add_known_host(int port, const std::filesystem::path& host_key,
                    const std::string& name = "");
std::filesystem::path test_known_hosts_path();

class SshAgent {
 public:
  explicit SshAgent(const std::filesystem::path& folder);
  ~SshAgent();
  bool ok() const { return ready_; }
  const std::string& socket() const { return socket_; }
  bool add(const std::filesystem::path& key);

 private:
  std::string socket_;
  std::unique_ptr<BackgroundProcess> process_;
  bool ready_ = false;
};

// `ssh -N -D 127.0.0.1:<port>` through `server`, logged in with `key`.
class SocksProxy {
 public:
  SocksProxy(const SshdServer& server, const TestKeys& keys);
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }

 private:
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

class PasswordServer {
 public:
  PasswordServer(const TestKeys& keys, const std::string& user, const std::string& password);
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }

 private:
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

}  // namespace zelk::testing
