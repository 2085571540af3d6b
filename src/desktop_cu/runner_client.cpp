/*
 * Runs single requests in a separate runner program, exchanging one JSON line each way over its
 * pipes. The runner is looked for in places taken from the environment and from this program's own
 * folder. Both a tool run and a health check then start a fresh process, send their request with a
 * shutdown line behind it, and wait for the first answer line until a deadline. The line is parsed
 * into a RunnerResponse, and failures along the way come back as texts.
 */
#include "desktop_cu/runner_client.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "json/text_record.h"
#include "platform/os_error.h"
#include "platform/piped_child.h"
#include "text/line_buffer.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::desktop_cu {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The overload with an error code reports a missing or unreadable path as false instead of
// throwing. Links are followed, so a link to a regular file counts.
bool names_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Linux keeps /proc/self/exe pointing at the running program, so the folder depends neither on the
// current folder nor on how the program was called.
std::optional<std::filesystem::path> executable_folder() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.has_parent_path()) return std::nullopt;
  return self.parent_path();
}

std::string io_error_text(const platform::PipeIoFailure& failure) {
  if (failure.kind == platform::PipeIoFailure::Kind::Deadline) return "agent-runner timed out";
  return platform::os_error_text(failure.error);
}

// Starts the runner at `path`, writes `lines`, closes its input and reads its first answer
// line (empty when it ended without one). The runner is killed with its group and reaped on
// every path.
std::expected<std::string, std::string> first_answer_line(const std::filesystem::path& path,
                                                          std::string_view lines,
                                                          Clock::time_point deadline) {
  auto child = platform::PipedChild::start({.program = path.string()});
  if (!child)
    return std::unexpected("spawn agent-runner: " + platform::os_error_text(child.error()));
  // The deadline is one fixed moment shared by writing and reading, so a slow write leaves less
  // time for the answer.
  if (auto written = child->write_all(lines, deadline, nullptr); !written) {
    // A program that ended, or closed its input, before taking all of it is judged by what it
    // wrote; whether it went before or after our write is only a matter of timing.
    const auto& failure = written.error();
    if (failure.kind != platform::PipeIoFailure::Kind::Error || failure.error != EPIPE) {
      return std::unexpected(io_error_text(failure));
    }
  }
  // Comes after the write because it gives the runner the end of its input; a runner that reads to
  // the end would otherwise keep waiting.
  child->close_input();
  // All there is counts as the line when the runner ends without a line feed.
  text::LineBuffer received;
  std::optional<std::string> line;
  std::array<char, 8192> buffer{};
  // The buffer is asked for a line before each read, since a line may arrive in several pieces.
  // Reading stops at the first complete line, and anything after it is dropped.
  while (!(line = received.next_line())) {
    auto read = child->read_some(buffer.data(), buffer.size(), deadline, nullptr);
    if (!read) {
      if (read.error().kind == platform::PipeIoFailure::Kind::Deadline) {
        return std::unexpected(std::string("agent-runner timed out"));
      }
      return std::unexpected("read agent-runner: " + platform::os_error_text(read.error().error));
    }
    // A read of zero bytes is the end of the output. The line is set here even if nothing came, so
    // the dereference after the loop is valid on both ways out.
    if (*read == 0) {
      line = received.take_rest();
      break;
    }
    received.append(std::string_view(buffer.data(), *read));
  }
  child->stop();
  return std::move(*line);
}

// Goes out in the same write as the request, so no second exchange is needed to end the runner.
// The line feed is part of the text.
constexpr std::string_view kShutdownLine = "{\"method\":\"shutdown\",\"id\":\"shutdown\"}\n";

}  // namespace

// Gathers the environment's values in one place, so the search below depends on its argument and
// the file system alone. An unset variable leaves its field empty.
RunnerSearch runner_search_from_environment() {
  RunnerSearch search;
  if (const char* named = std::getenv("ZELK_AGENT_RUNNER_BIN")) search.named = named;
  search.executable_folder = executable_folder();
  if (const char* path = std::getenv("PATH")) search.search_path = path;
  return search;
}

// Candidates are tried in order: the named file, this program's folder with its host and bin
// subfolders, then the PATH folders. A named file that does not exist is passed over and the
// search goes on. The returned pointer is not null even when nothing is found; the location then
// holds no path.
std::shared_ptr<AgentRunnerLocation> locate_agent_runner_binary(const RunnerSearch& search) {
  std::vector<std::filesystem::path> candidates;
  if (search.named && !search.named->empty() && text::is_valid_utf8(*search.named)) {
    candidates.emplace_back(*search.named);
  }
  if (search.executable_folder) {
    const auto& folder = *search.executable_folder;
    candidates.push_back(folder / kRunnerFileName);
    candidates.push_back(folder / "host" / kRunnerFileName);
    candidates.push_back(folder / "bin" / kRunnerFileName);
  }
  if (search.search_path) {
    std::string_view rest = *search.search_path;
    while (true) {
      const auto colon = rest.find(':');
      // At the last entry colon is npos, and substr then takes all that is left. "/a::/b" adds the
      // runner under /a and /b and skips the empty entry between them.
      const std::string_view folder = rest.substr(0, colon);
      // An empty entry would mean the current folder, which is never searched.
      if (!folder.empty()) candidates.push_back(std::filesystem::path(folder) / kRunnerFileName);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const auto& candidate : candidates) {
    if (names_regular_file(candidate)) return std::make_shared<AgentRunnerLocation>(candidate);
  }
  return std::make_shared<AgentRunnerLocation>(std::nullopt);
}

bool is_agent_runner_available(const AgentRunnerLocation& location) {
  return location.path().has_value();
}

// The path is read once, so available, binary and mode agree with each other.
Json agent_runner_status(const AgentRunnerLocation& location) {
  const auto path = location.path();
  return Json{{"available", path.has_value()},
              {"binary", path ? Json(path->string()) : Json(nullptr)},
              {"host", "zelk-host"},
              {"mode", path ? "out_of_process" : "in_process_fallback"}};
}

// Accepts whole numbers from 1 to 59999 and otherwise gives 60 seconds. "1500" means 1.5 seconds,
// while "0", "60000", "5s" and an empty value fall back. "-5" does too, because strtoull wraps it
// to a huge number.
std::chrono::milliseconds runner_timeout() {
  if (const char* value = std::getenv("ZELK_AGENT_RUNNER_TIMEOUT_MS")) {
    char* end = nullptr;
    const unsigned long long ms = std::strtoull(value, &end, 10);
    if (end && *end == '\0' && ms > 0 && ms < 60000) return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(60);
}

// The arguments travel as a JSON text inside a text field, not as a nested object. The dump
// escapes line feeds within values, so the request stays on one line, as the protocol needs.
std::string write_execute_request(const std::string& tool_name, const std::string& arguments_json,
                                  const std::optional<std::string>& workspace_root) {
  nlohmann::ordered_json request;
  request["method"] = "execute";
  request["id"] = text::Uuid::new_v4().to_string();
  request["tool_name"] = tool_name;
  request["arguments_json"] = arguments_json;
  request["workspace_root"] = workspace_root ? Json(*workspace_root) : Json(nullptr);
  request["extra_roots"] = nullptr;
  return request.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The options for result and pong are filled through plain locals, so a null in the line leaves
// them empty. A line that cannot be read gives an error text and no partial response.
std::expected<RunnerResponse, std::string> parse_runner_response(std::string_view line) {
  RunnerResponse response;
  tools::ToolResult result;
  bool result_null = false;
  std::optional<std::string> error;
  bool pong_null = false;
  bool pong = false;
  const json::TextRecord record{
      "struct RunnerResponse",
      {
          {"id", [&](json::TextValue& v) { return v.text(response.id); }},
          {"ok", [&](json::TextValue& v) { return v.boolean(response.ok); }},
          {"result",
           [&](json::TextValue& v) {
             // False means that the value could not be read, which is passed on as the record's
             // fault. A null reads fine but sets the flag, so the local's default content is not
             // mistaken for a result.
             const bool read = v.nullable(
                 [&](json::TextValue& inner) {
                   return inner.record(tools::tool_result_record(result));
                 },
                 result_null);
             if (read && !result_null) response.result = result;
             return read;
           },
           [] {}},
          {"error", [&](json::TextValue& v) { return v.opt_text(response.error); }, [] {}},
          {"pong",
           [&](json::TextValue& v) {
             const bool read =
                 v.nullable([&](json::TextValue& inner) { return inner.boolean(pong); }, pong_null);
             if (read && !pong_null) response.pong = pong;
             return read;
           },
           [] {}},
      },
      5};
  // Trimming removes a carriage return or spaces around the line. A runner that ended without
  // output hands in an empty line, which is not a record and is reported as a parse error.
  if (auto fault = json::read_record_text(text::trim_whitespace(line), record)) {
    return std::unexpected("parse agent-runner: " + fault->to_string());
  }
  return response;
}

// Writes the form that parse_runner_response reads. Absent options are written as null, so all
// five keys are present, and the caller adds the line feed.
std::string write_runner_response(const RunnerResponse& response) {
  nlohmann::ordered_json line;
  line["id"] = response.id;
  line["ok"] = response.ok;
  if (response.result) {
    line["result"] = Json{{"output", response.result->output},
                          {"success", response.result->success},
                          {"tool_call_id", response.result->tool_call_id}};
  } else {
    line["result"] = nullptr;
  }
  line["error"] = response.error ? Json(*response.error) : Json(nullptr);
  line["pong"] = response.pong ? Json(*response.pong) : Json(nullptr);
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An error means that no usable answer came: no binary, a failed start or pipe, a timeout or an
// unreadable line. A tool that ran and failed is a normal return, with ok and error to be read
// from the response. The answer's id is not compared with the request's, as each process serves
// one request.
std::expected<RunnerResponse, std::string> run_isolated_tool(
    const AgentRunnerLocation& location, const std::string& tool_name,
    const std::string& arguments_json, const std::optional<std::string>& workspace_root,
    std::chrono::milliseconds timeout) {
  const auto path = location.path();
  if (!path) return std::unexpected(std::string("zelk-agent-runner binary not found"));
  const std::string lines = write_execute_request(tool_name, arguments_json, workspace_root) +
                            "\n" + std::string(kShutdownLine);
  // The clock starts after the request is built, so the timeout covers the start of the process,
  // the write and the read.
  auto line = first_answer_line(*path, lines, Clock::now() + timeout);
  if (!line) return std::unexpected(line.error());
  return parse_runner_response(*line);
}

// Tests that the program at the path speaks the protocol by sending it a ping. It takes a plain
// path, so a candidate can be checked without a location object.
std::expected<void, std::string> check_agent_runner(const std::filesystem::path& path,
                                                    std::chrono::milliseconds timeout) {
  const std::string lines = "{\"method\":\"ping\",\"id\":\"check\"}\n" + std::string(kShutdownLine);
  auto line = first_answer_line(path, lines, Clock::now() + timeout);
  if (!line) return std::unexpected(line.error());
  // Tested before parsing, so a program that exits silently is told apart from one that writes
  // something unreadable.
  if (text::trim_whitespace(*line).empty()) return std::unexpected(std::string("no answer"));
  auto response = parse_runner_response(*line);
  if (!response) return std::unexpected(response.error());
  // An empty optional differs from true, so a response without a pong fails just like one with
  // pong false. The id has to be the one sent above.
  if (response->id != "check" || response->pong != true) {
    return std::unexpected(std::string("no pong"));
  }
  return {};
}

}  // namespace zelk::desktop_cu
