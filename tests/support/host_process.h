#pragma once
// Starts the built zelk-host with pipes and talks to it as the front end does: reads up to
// host-ready, sends request lines, collects responses by id and events by name, and keeps
// log lines apart.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelk::testing {

using Json = nlohmann::json;
using namespace std::chrono_literals;

struct HostOptions {
  std::string binary;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // set in the child
  bool wait_ready = true;
  // Sees every output line as it arrives, on the reader thread (benchmarks time lines here).
  std::function<void(const std::string&)> line_observer;
};

class HostProcess {
 public:
  explicit HostProcess(HostOptions options);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Writes `line` and "\n" to the host's standard input.
  void send_line(std::string_view line);
  void send_raw(std::string_view bytes);
  // Sends {"id":<fresh id>,"cmd":cmd,"args":args} and answers the id.
  std::string send(std::string_view cmd, const Json& args = nullptr);
  // Sends a request and waits for its response.
  Json call(std::string_view cmd, const Json& args = nullptr,
            std::chrono::milliseconds timeout = 30s);

  // The first response carrying `id` (a JSON value: string or null), waiting up to `timeout`.
  std::optional<Json> wait_response(const Json& id, std::chrono::milliseconds timeout = 30s);
  // The first event named `name` at or after index `from` among events that `match` accepts.
  std::optional<Json> wait_event(std::string_view name, std::chrono::milliseconds timeout = 30s,
                                 const std::function<bool(const Json&)>& match = {});
  bool wait_for_line(const std::function<bool(const std::string&)>& match,
                     std::chrono::milliseconds timeout = 30s);

  void close_stdin();
  // Waits for the process to end and answers its exit status (-1 on time-out, 128+n on signal).
  int wait_exit(std::chrono::milliseconds timeout = 30s);
  void kill_now(int signal);

  std::vector<std::string> protocol_lines() const;  // raw lines, in arrival order
  std::vector<Json> responses() const;
  std::vector<Json> events() const;
  std::vector<std::string> log_lines() const;
  pid_t pid() const { return pid_; }

 private:
  void read_output();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int id_counter_ = 0;
  std::optional<int> exit_status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> protocol_lines_;
  std::vector<Json> responses_;
  std::vector<Json> events_;
  std::vector<std::string> log_lines_;
  bool output_closed_ = false;
  std::function<void(const std::string&)> line_observer_;
  std::thread reader_;
};

#ifdef ZELK_HOST_BINARY
// Options for the zelk-host built with this test binary.
inline HostOptions host_options() {
  HostOptions options;
  options.binary = ZELK_HOST_BINARY;
  return options;
}
#endif

}  // namespace zelk::testing
