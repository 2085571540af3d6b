/*
 * Starts real SSH programs for the tests (sshd, ssh-agent, an ssh SOCKS proxy and a Python
 * password server) and makes the keys and known_hosts lines they need. Each server owns a
 * BackgroundProcess, whose thread gathers both output streams into one text that callers can wait
 * on. Keys must be made first, since the servers are configured with their paths. A constructor
 * returns once its server answers or the tries run out, and stopping kills the whole process tree.
 */
#include "ssh/ssh_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/child_exit.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/spawn.h"
#include "platform/waker.h"
#include "support/processes.h"
#include "support/wait.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 10s;
// A picked port is only free at the moment of picking, so servers that are told their port try
// again with another.
constexpr int kPortTries = 5;

// Goes down the tree before killing each child: once a parent is dead its children are adopted
// elsewhere and can no longer be found from here. The given process itself is left alive.
void kill_descendants(pid_t pid) {
  for (pid_t child : live_children(pid)) {
    kill_descendants(child);
    ::kill(child, SIGKILL);
  }
}

// Tells whether something listens on the loopback port, but not which program it is.
bool port_accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

void write_text_file(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, perms);
}

// A password-only SSH server: prints its port, then serves every connection in a thread.
constexpr const char* kPasswordServerScript = R"PY(
import os, socket, sys, threading
import paramiko

host_key = paramiko.Ed25519Key(filename=sys.argv[1])
user = sys.argv[2]
password = os.environ["ZELK_TEST_SSH_PASSWORD"]

class PasswordOnly(paramiko.ServerInterface):
    def get_allowed_auths(self, username):
        return "password"
    def check_auth_password(self, username, given):
        if username == user and given == password:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

def serve(conn):
    transport = paramiko.Transport(conn)
    transport.add_server_key(host_key)
    try:
        transport.start_server(server=PasswordOnly())
        transport.join()
    except Exception:
        pass

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print("port %d" % listener.getsockname()[1], flush=True)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
)PY";

}  // namespace

// What the reading thread and the callers share. The mutex guards text and ended; the streams are
// read by the thread alone.
struct BackgroundProcess::Drain {
  platform::UniqueFd out;
  platform::UniqueFd err;
  platform::Waker waker;
  std::mutex mutex;
  std::condition_variable changed;
  std::string text;
  bool ended = false;
  std::thread thread;

  void run() {
    pollfd fds[3] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {waker.fd(), POLLIN, 0}};
    int open_streams = 2;
    while (open_streams > 0) {
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // A wake ends the thread even with streams still open, which is how stop() avoids waiting
      // for a process that holds one.
      if (fds[2].revents) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          // poll skips an entry with a negative descriptor, so a finished stream no longer wakes
          // the loop while the other is still read.
          fds[i].fd = -1;
          --open_streams;
          continue;
        }
        // The lock is taken after the read, so callers are never held up by a quiet stream.
        std::lock_guard lock(mutex);
        text.append(buf, static_cast<std::size_t>(n));
        changed.notify_all();
      }
    }
    std::lock_guard lock(mutex);
    // Set on every way out of the loop, so that a waiter gives up at once and not at its time-out.
    ended = true;
    changed.notify_all();
  }
};

BackgroundProcess::BackgroundProcess(std::vector<std::string> argv,
                                     std::vector<std::pair<std::string, std::string>> env) {
  std::vector<platform::EnvChange> changes;
  for (auto& [name, value] : env) changes.emplace_back(name, value);
  platform::SpawnOptions options;
  options.io = platform::ChildIo::Pipes;
  // The program name is copied here because argv is moved away two lines below.
  options.program = argv.front();
  options.search_path = true;
  options.argv = std::move(argv);
  options.env = platform::child_environment(changes);
  auto child = platform::spawn_child(options);
  // Without a child there is no drain either, which the output methods treat as nothing printed.
  if (!child) return;
  pid_ = child->pid;
  drain_ = std::make_shared<Drain>();
  drain_->out = std::move(child->out);
  drain_->err = std::move(child->err);
  // The streams are in place before the thread starts, as run() reads their descriptors first. The
  // thread holds its own share of the drain.
  drain_->thread = std::thread([drain = drain_] { drain->run(); });
}

BackgroundProcess::~BackgroundProcess() { stop(); }

bool BackgroundProcess::wait_for_output(const std::string& text,
                                        std::chrono::milliseconds timeout) {
  if (!drain_) return false;
  std::unique_lock lock(drain_->mutex);
  // The wait also ends when the output does, so the text is searched once more to tell a match
  // from an early exit. The lock is held again by then. Text printed before the call counts too.
  return drain_->changed.wait_for(lock, timeout, [&] {
    return drain_->text.find(text) != std::string::npos || drain_->ended;
  }) && drain_->text.find(text) != std::string::npos;
}

std::string BackgroundProcess::output() const {
  if (!drain_) return {};
  std::lock_guard lock(drain_->mutex);
  return drain_->text;
}

bool BackgroundProcess::running() const {
  if (pid_ <= 0) return false;
  auto exit = platform::peek_exit(pid_);
  // A failed query counts as not running, just like an exit.
  return exit && !*exit;
}

void BackgroundProcess::stop() {
  if (pid_ > 0) {
    // The descendants go first, while they can still be found through their parent; the group and
    // the process follow, and the reap comes last.
    kill_descendants(pid_);
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    (void)platform::reap(pid_);
    // The number may be reused after the reap, so a second stop(), such as the destructor's, must
    // not signal it.
    pid_ = -1;
  }
  if (drain_ && drain_->thread.joinable()) {
    // Something that left the group may still hold a stream: the drain need not wait for it.
    drain_->waker.wake();
    drain_->thread.join();
  }
}

// Runs a command to its end and returns its exit code, or -1 if it could not start, did not finish
// in time or left no code. argv must hold at least the program.
int run_briefly(const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& env,
                std::string* output) {
  platform::ChildSpec spec{.program = argv.front(),
                           .args = std::vector<std::string>(argv.begin() + 1, argv.end())};
  for (const auto& [name, value] : env) spec.env.emplace_back(name, value);
  auto run = platform::run_child(spec, {1 << 20, 1 << 20},
                                 std::chrono::steady_clock::now() + kStartTimeout);
  if (!run) return -1;
  // Filled in before the end is judged, so a caller also gets the output of a command that did not
  // finish.
  if (output) *output = run->out + run->err;
  if (run->end != platform::ChildEnd::Finished || !run->exit_code) return -1;
  return *run->exit_code;
}

// Binding to port 0 lets the kernel choose, and getsockname tells what it chose. The socket is
// closed again so that the caller can bind the port, which another program may take first. Returns
// 0 on failure.
int pick_free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

std::string current_user_name() {
  passwd* pw = ::getpwuid(::geteuid());
  return pw ? pw->pw_name : "root";
}

TestKeys TestKeys::make(const fs::path& folder) {
  TestKeys keys;
  keys.folder = folder;
  fs::create_directories(folder);
  auto keygen = [&](const fs::path& path, const std::string& passphrase) {
    // One KDF round: a locked key that opens in a millisecond keeps the tests quick.
    run_briefly({"ssh-keygen", "-q", "-t", "ed25519", "-a", "1", "-N", passphrase, "-C",
                 "zelk-test", "-f", path.string()});
  };
  keys.host_key = folder / "host_ed25519";
  keys.user_key = folder / "user_ed25519";
  keys.locked_key = folder / "locked_ed25519";
  keys.stranger_key = folder / "stranger_ed25519";
  keys.other_host_key = folder / "other_host_ed25519";
  keys.ecdsa_host_key = folder / "host_ecdsa";
  run_briefly({"ssh-keygen", "-q", "-t", "ecdsa", "-N", "", "-f", keys.ecdsa_host_key.string()});
  keygen(keys.host_key, "");
  keygen(keys.user_key, "");
  keygen(keys.locked_key, kLockedKeyPassphrase);
  keygen(keys.stranger_key, "");
  keygen(keys.other_host_key, "");
  // Written after the keys exist, since it reads their .pub files. The user's key and the locked
  // one may log in; the stranger's is left out and so is refused.
  write_text_file(folder / "authorized_keys",
                  public_key_text(keys.user_key) + "\n" + public_key_text(keys.locked_key) + "\n",
                  fs::perms::owner_read | fs::perms::owner_write);
  return keys;
}

// Keeps the type and the key and drops the trailing comment, the form that both authorized_keys
// and known_hosts lines take after their own first fields.
std::string TestKeys::public_key_text(const fs::path& private_key) {
  std::ifstream in(private_key.string() + ".pub");
  std::string type, blob;
  in >> type >> blob;
  return type + " " + blob;
}

SshdServer::SshdServer(const TestKeys& keys) {
  // Run as root, sshd wants its privilege separation folder.
  if (::geteuid() == 0) fs::create_directories("/run/sshd");
  const fs::path remote_home = keys.folder / "remote-home";
  fs::create_directories(remote_home);
  for (int attempt = 0; attempt < kPortTries; ++attempt) {
    port_ = pick_free_port();
    // The port is part of the name, so each try has a configuration of its own.
    const fs::path config = keys.folder / ("sshd_config_" + std::to_string(port_));
    std::ostringstream text;
    text << "Port " << port_ << "\n"
         << "ListenAddress 127.0.0.1\n"
         << "HostKey " << keys.host_key.string() << "\n"
         << "AuthorizedKeysFile " << (keys.folder / "authorized_keys").string() << "\n"
         << "StrictModes no\nUsePAM no\nPidFile none\n"
         << "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
         << "PermitRootLogin prohibit-password\n"
         << "Subsystem sftp internal-sftp\n"
         // Remote shells read their start-up files from a folder of ours, not the user's
         // real home, whose files may be slow or wait on locks.
         << "SetEnv HOME=" << remote_home.string() << "\n";
    write_text_file(config, text.str(), fs::perms::owner_read | fs::perms::owner_write);
    // -D keeps sshd in the foreground, so the process held here is the listener itself, and -e
    // sends its log to stderr, where the wait below looks for it. sshd insists on being started by
    // its absolute path.
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", config.string()});
    // If sshd exits early its streams close, and this returns without using up the time-out.
    if (process_->wait_for_output("Server listening on", kStartTimeout)) return;
    process_->stop();  // most likely the port was taken meanwhile
  }
  process_.reset();
}

SshdServer::~SshdServer() { stop(); }

// Drops the open connections, which sshd serves in child processes, while the listener stays up
// for new ones. The wait makes sure they are gone before the test goes on.
void SshdServer::kill_connections() {
  if (!process_ || !process_->started()) return;
  const pid_t listener = process_->pid();
  kill_descendants(listener);
  wait_until([&] { return live_children(listener).empty(); }, kStartTimeout);
}

void SshdServer::stop() {
  // The object is kept, so the output can still be read after the stop.
  if (process_) process_->stop();
}

fs::path test_known_hosts_path() { return fs::path(std::getenv("HOME")) / ".ssh" / "known_hosts"; }

void add_known_host(int port, const fs::path& host_key, const std::string& name) {
  fs::create_directories(test_known_hosts_path().parent_path());
  std::ofstream(test_known_hosts_path(), std::ios::app)
      << (name.empty() ? "[127.0.0.1]:" + std::to_string(port) : name) << " "
      << TestKeys::public_key_text(host_key) << "\n";
}

SshAgent::SshAgent(const fs::path& folder) {
  // The port number only makes the socket's name distinct; nothing listens on it.
  socket_ = (folder / ("agent-" + std::to_string(pick_free_port()) + ".sock")).string();
  process_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"ssh-agent", "-D", "-a", socket_});
  // Waits for the socket to appear or the agent to die, then checks the file again, because the
  // wait succeeds in both cases.
  ready_ = process_->started() &&
           wait_until([&] { return fs::exists(socket_) || !process_->running(); }, kStartTimeout) &&
           fs::exists(socket_);
}

SshAgent::~SshAgent() { process_->stop(); }

bool SshAgent::add(const fs::path& key) {
  return run_briefly({"ssh-add", "-q", key.string()}, {{"SSH_AUTH_SOCK", socket_}}) == 0;
}

SocksProxy::SocksProxy(const SshdServer& server, const TestKeys& keys) {
  for (int attempt = 0; attempt < kPortTries; ++attempt) {
    const int port = pick_free_port();
    // The user's own ssh configuration and known_hosts are kept out, and BatchMode prevents a
    // prompt that would hang the test. ExitOnForwardFailure makes ssh quit when the port is taken,
    // which the check below relies on.
    process_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        "ssh", "-N", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes",
        "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
        "IdentitiesOnly=yes", "-i", keys.user_key.string(), "-D",
        "127.0.0.1:" + std::to_string(port), "-p", std::to_string(server.port()),
        current_user_name() + "@127.0.0.1"});
    // An accepting port is not enough, as another program may hold it; ssh must still be running
    // as well.
    if (wait_until([&] { return port_accepts(port) || !process_->running(); }, kStartTimeout) &&
        process_->running()) {
      port_ = port;
      return;
    }
    process_->stop();
  }
}

PasswordServer::PasswordServer(const TestKeys& keys, const std::string& user,
                               const std::string& password) {
  const fs::path script = keys.folder / "password_server.py";
  write_text_file(script, kPasswordServerScript, fs::perms::owner_read | fs::perms::owner_write);
  // The script binds port 0 itself and prints the result, so no retry is needed. The password
  // travels in the environment and not on the command line.
  process_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"/usr/bin/python3", script.string(), keys.host_key.string(), user},
      std::vector<std::pair<std::string, std::string>>{{"ZELK_TEST_SSH_PASSWORD", password}});
  // Waiting for the line end keeps a half-written number from being read. From "port 40123\n" the
  // text after the five characters of "port " is parsed, and stoi stops at the line break.
  if (!process_->wait_for_output("\n", kStartTimeout)) return;
  const std::string out = process_->output();
  if (auto at = out.find("port "); at != std::string::npos) port_ = std::stoi(out.substr(at + 5));
}

}  // namespace zelk::testing
