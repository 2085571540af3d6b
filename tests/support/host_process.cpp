#include "support/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string_view>

#include "support/wait.h"

namespace zelk::testing {
namespace {

// This process's environment with ZELK_LOG and NO_COLOR pinned and then `overrides` set,
// each name once, as setenv would leave it.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::map<std::string, std::string> set{{"ZELK_LOG", "info"}, {"NO_COLOR", "1"}};
  for (const auto& [key, value] : overrides) set[key] = value;
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (!set.contains(std::string(entry.substr(0, entry.find('='))))) out.emplace_back(entry);
  }
  for (const auto& [key, value] : set) out.push_back(key + "=" + value);
  return out;
}

}  // namespace

HostProcess::HostProcess(HostOptions options) {
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_store{options.binary};
  argv_store.insert(argv_store.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The host's log settings are pinned, so tests that read log lines do not depend on the
  // environment they were started from; a test may still set its own.
  std::vector<std::string> env_store = child_environment(options.env);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Between fork and exec the child only calls what is safe after a fork of a process with
  // threads: another thread of this test may hold the allocator's lock at the fork.
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in_pipe[0], STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  line_observer_ = std::move(options.line_observer);
  only_observe_ = std::move(options.only_observe);
  reader_ = std::thread([this] { read_output(); });
  if (options.wait_ready && !wait_event("host-ready", 60s)) {
    // What the host logged on its way, so a start that hangs says where.
    kill_now(SIGABRT);
    if (wait_exit(10s) == -1) kill_now(SIGKILL);
    wait_exit(10s);
    close_stdin();
    reader_.join();
    close(stdout_fd_);
    std::string logged;
    for (const auto& line : log_lines()) logged += "\n  " + line;
    throw std::runtime_error("zelk-host did not write host-ready; it logged:" + logged);
  }
}

HostProcess::~HostProcess() {
  close_stdin();
  if (wait_exit(30s) == -1) {
    kill_now(SIGKILL);
    wait_exit(10s);
  }
  if (reader_.joinable()) reader_.join();
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

namespace {

// An iterator of this file's own over a line's bytes. The parser instantiated for it exists only
// here, so it keeps this file's optimisation: the shared instantiations for std::string are
// compiled at -O0 by every test, and the linker would take one of those.
struct LineByte {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char* at;
  reference operator*() const { return *at; }
  LineByte& operator++() {
    ++at;
    return *this;
  }
  LineByte operator++(int) { return {at++}; }
  bool operator==(const LineByte&) const = default;
};

Json parse_line(std::string_view line) {
  return Json::parse(LineByte{line.data()}, LineByte{line.data() + line.size()}, nullptr, false);
}

}  // namespace

void HostProcess::read_output() {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(stdout_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t searched = pending.size();  // holds no line end: not searched again
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl = pending.find('\n', searched); nl != std::string::npos;
         start = nl + 1, nl = pending.find('\n', start)) {
      if (line_observer_) line_observer_(std::string_view(pending).substr(start, nl - start));
      std::string line = pending.substr(start, nl - start);
      if (only_observe_ && only_observe_(line)) continue;
      Json parsed = parse_line(line);
      std::lock_guard lock(mutex_);
      if (!parsed.is_discarded() && parsed.is_object() &&
          (parsed.contains("event") || parsed.contains("ok"))) {
        protocol_lines_.push_back(std::move(line));
        if (parsed.contains("event")) {
          events_.push_back(std::move(parsed));
        } else {
          responses_.push_back(std::move(parsed));
        }
      } else {
        log_lines_.push_back(std::move(line));
      }
      changed_.notify_all();
    }
    pending.erase(0, start);
  }
  std::lock_guard lock(mutex_);
  output_closed_ = true;
  changed_.notify_all();
}

void HostProcess::send_raw(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(stdin_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write to zelk-host failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void HostProcess::send_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  send_raw(text);
}

std::string HostProcess::send(std::string_view cmd, const Json& args) {
  std::string id;
  {
    std::lock_guard lock(mutex_);
    id = std::to_string(++id_counter_);
    id.insert(0, 1, 't');  // not "t" + …: g++ 12 -O3 warns falsely about that form
  }
  Json request = {{"id", id}, {"cmd", std::string(cmd)}, {"args", args}};
  send_line(request.dump());
  return id;
}

Json HostProcess::call(std::string_view cmd, const Json& args, std::chrono::milliseconds timeout) {
  const std::string id = send(cmd, args);
  auto response = wait_response(id, timeout);
  if (!response) throw std::runtime_error("no response to " + std::string(cmd));
  return *response;
}

std::optional<Json> HostProcess::wait_response(const Json& id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<Json> found;
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& r : responses_) {
      if (r.value("id", Json()) == id) {
        found = r;
        return true;
      }
    }
    return output_closed_;
  });
  return found;
}

bool HostProcess::wait_response_count(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return responses_.size() >= count || output_closed_;
  }) && responses_.size() >= count;
}

std::optional<Json> HostProcess::wait_event(std::string_view name,
                                            std::chrono::milliseconds timeout,
                                            const std::function<bool(const Json&)>& match) {
  std::unique_lock lock(mutex_);
  std::optional<Json> found;
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& e : events_) {
      if (e.value("event", "") == name && (!match || match(e))) {
        found = e;
        return true;
      }
    }
    return output_closed_;
  });
  return found;
}

bool HostProcess::wait_for_line(const std::function<bool(const std::string&)>& match,
                                std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& l : log_lines_) {
      if (match(l)) return true;
    }
    for (const auto& l : protocol_lines_) {
      if (match(l)) return true;
    }
    return false;
  });
}

void HostProcess::close_stdin() {
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

int HostProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_status_) return *exit_status_;
  int status = 0;
  const bool ended = wait_until(
      [&] {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        return r == pid_;
      },
      timeout);
  if (!ended) return -1;
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // What the host wrote before it ended may still be on its way to our reader: a caller
  // that counts responses next must see them all. Bounded, in case a child it left behind
  // still holds the pipe open.
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::min<std::chrono::milliseconds>(timeout, 10s),
                    [&] { return output_closed_; });
  return *exit_status_;
}

void HostProcess::kill_now(int signal) {
  if (!exit_status_) ::kill(pid_, signal);
}

std::vector<std::string> HostProcess::protocol_lines() const {
  std::lock_guard lock(mutex_);
  return protocol_lines_;
}
std::vector<Json> HostProcess::responses() const {
  std::lock_guard lock(mutex_);
  return responses_;
}
std::vector<Json> HostProcess::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}
std::vector<std::string> HostProcess::log_lines() const {
  std::lock_guard lock(mutex_);
  return log_lines_;
}

}  // namespace zelk::testing
