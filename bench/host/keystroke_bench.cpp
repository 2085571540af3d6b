// Keystroke to echo, as a person at a host terminal feels it: a `terminal_write` of one key
// to an interactive bash, until the "terminal-output" line that carries its echo, beside the
// same bash on a bare pseudo terminal written and read by this process. Rounds alternate
// which side goes first, so both see the same machine.
//
// One thread writes and reads on each side (no reader thread of the benchmark's own to wake):
// the host's side costs one request line written and one event line read on top of the bare
// side, which is the least any host can add.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pty.h"
#include "support/host_pipes.h"
#include "support/ratio_line.h"
#include "support/write_all.h"
#include "text/base64.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int kRounds = 12;
constexpr int kKeysPerRound = 200;
constexpr int kWarmupKeys = 50;
// After each echo both sides wait for this much quiet, so what bash writes late (a prompt
// redraw) is never taken for the next key's echo.
constexpr int kQuietMs = 2;

const std::vector<std::string> kBashArgs = {"--norc", "--noprofile", "-i"};

// A key and then the one that takes it back, so the line never grows and wraps.
char key_at(int i) {
  return i % 2 == 0 ? 'x' : '\x7f';
}

double percentile(std::vector<double> values, double at) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(values.size() * at))];
}

// Waits up to `timeout_ms` for `fd` to be readable.
bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}

class BarePty {
 public:
  BarePty() {
    auto pty = zelk::platform::Pty::spawn({"/bin/bash", kBashArgs, std::nullopt, {}, 120, 40});
    if (!pty) throw std::runtime_error("pty spawn failed");
    pty_.emplace(std::move(*pty));
    drain(200);  // the prompt
  }

  double key(char c) {
    const auto sent = Clock::now();
    if (pty_->write(std::string_view(&c, 1)).status != zelk::platform::PtyWrite::Status::Written)
      throw std::runtime_error("bare pty write failed");
    for (;;) {
      auto r = pty_->read(buffer_);
      if (r.status == zelk::platform::PtyRead::Status::Data) break;
      if (r.status != zelk::platform::PtyRead::Status::WouldBlock)
        throw std::runtime_error("bare pty ended");
      pty_->wait(false, nullptr, std::nullopt);
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
    drain(kQuietMs);
    return us;
  }

 private:
  void drain(int quiet_ms) {
    for (;;) {
      auto r = pty_->read(buffer_);
      if (r.status == zelk::platform::PtyRead::Status::Data) continue;
      if (!pty_->wait(false, nullptr, std::chrono::milliseconds(quiet_ms)).readable) return;
    }
  }

  std::optional<zelk::platform::Pty> pty_;
  std::vector<char> buffer_ = std::vector<char>(65536);
};

// The least a host adds: a process that reads a request line from a pipe and writes its key
// to a bare pseudo terminal, and writes each read of the terminal back as one line (base64).
class Relay {
 public:
  Relay() : pipes_([](int in, int out) { serve(in, out); }) { drain(200); }

  double key(char c) {
    const std::string request = std::string("k") + c + "\n";
    const auto sent = Clock::now();
    zelk::bench::write_all(pipes_.in(), request, "write to relay failed");
    char buffer[65536];
    while (::read(pipes_.out(), buffer, sizeof buffer) <= 0) {
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
    drain(kQuietMs);
    return us;
  }

 private:
  static void serve(int in, int out) {
    int master = -1;
    winsize size{};
    size.ws_col = 120;
    size.ws_row = 40;
    const pid_t shell = ::forkpty(&master, nullptr, nullptr, &size);
    if (shell < 0) _exit(1);
    if (shell == 0) {
      setenv("TERM", "xterm-256color", 1);
      execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
      _exit(127);
    }
    char buffer[65536];
    std::string line;
    for (;;) {
      pollfd fds[2] = {{in, POLLIN, 0}, {master, POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0) continue;
      if (fds[0].revents != 0) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n <= 0) break;
        // Each request is "k<key>\n".
        for (ssize_t i = 1; i < n; i += 3)
          zelk::bench::write_all(master, std::string_view(buffer + i, 1), "relay key");
      }
      if (fds[1].revents != 0) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        line = R"({"event":"terminal-output","payload":{"data_base64":")";
        zelk::text::base64_encode_append(std::string_view(buffer, static_cast<std::size_t>(n)),
                                         line);
        line += "\"}}\n";
        zelk::bench::write_all(out, line, "relay write failed");
      }
    }
    ::kill(shell, SIGKILL);
    ::waitpid(shell, nullptr, 0);
  }

  void drain(int quiet_ms) {
    char buffer[65536];
    while (readable(pipes_.out(), quiet_ms)) {
      if (::read(pipes_.out(), buffer, sizeof buffer) <= 0) return;
    }
  }

  zelk::bench::ChildOnPipes pipes_;
};

class Host {
 public:
  Host(const std::string& binary, const std::filesystem::path& home)
      : pipes_(zelk::bench::start_host_on_pipes(binary, home)) {
    while (!next_line().starts_with("{\"event\":\"host-ready\"")) {
    }
  }

  Json call(const std::string& cmd, const Json& args) {
    const std::string id = std::to_string(++next_id_);
    send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n");
    std::string head = R"({"id":")";
    head += id;
    head += '"';
    for (;;) {
      std::string line = next_line();
      if (!line.starts_with(head)) continue;
      Json response = Json::parse(line);
      if (response["ok"] != true) throw std::runtime_error(cmd + ": " + response.dump());
      return response["result"];
    }
  }

  void open_bash() {
    const std::string ws = call("workspace_create", Json{{"name", "bench"}})["handle"];
    surface_ = call("terminal_spawn", {{"workspace", ws},
                                       {"executable", "/bin/bash"},
                                       {"args", kBashArgs},
                                       {"cols", 120},
                                       {"rows", 40}})["id"];
    drain(200);
  }

  double key(char c) {
    const std::string request = Json{{"id", "k"},
                                     {"cmd", "terminal_write"},
                                     {"args", {{"surface", surface_}, {"data", std::string(1, c)}}}}
                                    .dump() +
                                "\n";
    const auto sent = Clock::now();
    send(request);
    while (!is_output(next_line())) {
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
    drain(kQuietMs);
    return us;
  }

 private:
  bool is_output(const std::string& line) const {
    return line.starts_with("{\"event\":\"terminal-output\"") &&
           line.find(surface_) != std::string::npos;
  }

  void send(const std::string& bytes) {
    zelk::bench::write_all(pipes_.in(), bytes, "write to host failed");
  }

  // Reads and drops lines until the host has been quiet for `quiet_ms`.
  void drain(int quiet_ms) {
    for (;;) {
      while (pending_.find('\n') != std::string::npos) next_line();
      if (!readable(pipes_.out(), quiet_ms)) return;
      fill();
    }
  }

  void fill() {
    char buffer[65536];
    const ssize_t n = ::read(pipes_.out(), buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("host output ended");
    pending_.append(buffer, static_cast<std::size_t>(n));
  }

  std::string next_line() {
    for (std::size_t nl;;) {
      if ((nl = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      fill();
    }
  }

  zelk::bench::ChildOnPipes pipes_;
  int next_id_ = 0;
  std::string pending_;
  std::string surface_;
};

std::filesystem::path make_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelk-keystroke-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

}  // namespace

int main() {
  const auto folder = make_folder();
  std::vector<double> host_us, bare_us, relay_us;
  {
    Host host(ZELK_HOST_BINARY, folder);
    host.open_bash();
    BarePty bare;
    Relay relay;
    for (int i = 0; i < kWarmupKeys; ++i) {
      host.key(key_at(i));
      bare.key(key_at(i));
      relay.key(key_at(i));
    }
    auto run = [](auto& side, std::vector<double>& us) {
      for (int i = 0; i < kKeysPerRound; ++i) us.push_back(side.key(key_at(i)));
    };
    // Each round in another order, so that no side always follows the same one.
    for (int round = 0; round < kRounds; ++round) {
      switch (round % 3) {
        case 0:
          run(host, host_us), run(bare, bare_us), run(relay, relay_us);
          break;
        case 1:
          run(bare, bare_us), run(relay, relay_us), run(host, host_us);
          break;
        default:
          run(relay, relay_us), run(host, host_us), run(bare, bare_us);
      }
    }
  }
  const double host_p50 = percentile(host_us, 0.5), bare_p50 = percentile(bare_us, 0.5);
  const double host_p99 = percentile(host_us, 0.99), bare_p99 = percentile(bare_us, 0.99);
  zelk::bench::print_ratio("keystroke_echo_p50_host_to_bare_pty_ratio", {"host", host_p50},
                           {"bare", bare_p50}, "us");
  zelk::bench::print_ratio("keystroke_echo_p99_host_to_bare_pty_ratio", {"host", host_p99},
                           {"bare", bare_p99}, "us");
  const double relay_p50 = percentile(relay_us, 0.5), relay_p99 = percentile(relay_us, 0.99);
  zelk::bench::print_ratio("keystroke_echo_p50_host_to_least_relay_ratio", {"host", host_p50},
                           {"relay", relay_p50}, "us");
  zelk::bench::print_ratio("keystroke_echo_p99_host_to_least_relay_ratio", {"host", host_p99},
                           {"relay", relay_p99}, "us");
  zelk::bench::print_ratio("keystroke_echo_p50_least_relay_to_bare_pty_ratio", {"relay", relay_p50},
                           {"bare", bare_p50}, "us");
  std::printf(
      "keystrokes per side: %zu (bash --norc, key and DEL in turn, %d ms quiet after each)\n",
      host_us.size(), kQuietMs);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
