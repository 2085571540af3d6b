// The agent runner: where it is found, its answer line, and the exchange with a runner
// process (fake ones written as shell scripts, and the built program).
#include "desktop_cu/runner_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "agent_runner/runner_loop.h"
#include "support/host_folders.h"
#include "support/processes.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace zelk::desktop_cu::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using zelk::testing::read_file_bytes;
using zelk::testing::write_file_bytes;

// Gives body a shell header and the owner's execute bit, without which the file could not be
// started as a program.
fs::path write_script(const fs::path& path, const std::string& body) {
  write_file_bytes(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Each test gets its own temporary folder for scripts and data, and runs one request through a
// runner by way of exchange().
class AgentRunnerTest : public ::testing::Test {
 protected:
  // As in the host, a runner that closed its input must not end the process.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  // The path is the same for each call, so a second script in a test takes the place of the first;
  // use one before writing the next.
  fs::path runner(const std::string& body) { return write_script(dir_.path() / "runner", body); }
  // Sends one fixed request, read_file of a.txt with no workspace root, so that tests differ only
  // in the program and the time limit.
  std::expected<RunnerResponse, std::string> exchange(
      const fs::path& program, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    AgentRunnerLocation location(program);
    return run_isolated_tool(location, "read_file", R"({"path":"a.txt"})", std::nullopt, timeout);
  }
  zelk::testing::TempFolder dir_;
};

// Pins the search order by taking the winner away step by step: the named file, the one beside
// exe, the one in exe/bin, then the search path.
TEST_F(AgentRunnerTest, LocationOrderSkipsFoldersAndNeverTheCurrentFolder) {
  const fs::path exe = dir_.path() / "exe";
  const fs::path beside = write_script(exe / "zelk-agent-runner", "");
  write_script(exe / "bin" / "zelk-agent-runner", "");
  const fs::path named = write_script(dir_.path() / "named-runner", "");
  const fs::path on_path = write_script(dir_.path() / "p2" / "zelk-agent-runner", "");
  fs::create_directories(dir_.path() / "p1");
  // p1 holds no runner and "::" makes an empty entry, so the lookup has to get past both before it
  // reaches p2.
  const std::string path_value =
      (dir_.path() / "p1").string() + "::" + (dir_.path() / "p2").string();

  // The plain auto return type copies the path, so it outlives the location object that the lookup
  // returned.
  auto found = [](RunnerSearch search) { return locate_agent_runner_binary(search)->path(); };
  EXPECT_EQ(found({named.string(), exe, path_value}), named);
  // A folder or a missing file named by the variable is skipped.
  EXPECT_EQ(found({dir_.path().string(), exe, path_value}), beside);
  EXPECT_EQ(found({(dir_.path() / "missing").string(), exe, path_value}), beside);
  // With the file beside exe gone, the same folder has to yield its bin/ copy next.
  fs::remove(beside);
  EXPECT_EQ(found({std::nullopt, exe, path_value}), exe / "bin" / "zelk-agent-runner");
  EXPECT_EQ(found({std::nullopt, std::nullopt, path_value}), on_path);

  // A runner in the current folder's build output is never picked up.
  const fs::path cwd = fs::current_path();
  write_script(dir_.path() / "cwd" / "target" / "debug" / "zelk-agent-runner", "");
  // The current folder belongs to the whole process, so only the lookup runs in the other one, and
  // it is put back before the results are checked.
  fs::current_path(dir_.path() / "cwd");
  auto none = locate_agent_runner_binary({std::nullopt, std::nullopt, std::nullopt});
  fs::current_path(cwd);
  EXPECT_EQ(none->path(), std::nullopt);
  // Having no runner is a state to report, not an error: the binary is null and the mode names the
  // in-process fallback.
  EXPECT_EQ(agent_runner_status(*none), Json({{"available", false},
                                              {"binary", nullptr},
                                              {"host", "zelk-host"},
                                              {"mode", "in_process_fallback"}}));
  // A location with a path fails at the spawn with the system's own text; one without a path is
  // refused before anything is started.
  EXPECT_EQ(exchange(dir_.path() / "missing").error(),
            "spawn agent-runner: No such file or directory");
  EXPECT_EQ(run_isolated_tool(*none, "read_file", "{}", std::nullopt).error(),
            "zelk-agent-runner binary not found");
}

TEST(RunnerResponseLine, ParsesOrNamesTheFault) {
  struct Case {
    const char* line;
    // Whether the line parses, not the value of its own `ok` field: the second row carries false
    // there and still parses.
    bool ok;
    const char* error_start;  // for a refusal
  };
  // Blanks, "\r\n", nulls and unknown fields are accepted, while a missing or repeated field is
  // not. The repeated `ok` needs a check of its own, because nlohmann::json by default accepts
  // duplicate keys.
  const Case cases[] = {
      {R"(  {"id":"x","ok":true,"result":{"tool_call_id":"c","output":"o","success":true}} )"
       "\r\n",
       true, ""},
      {R"({"id":"x","ok":false,"result":null,"error":null,"pong":null,"more":1})", true, ""},
      {R"({"id":"x"})", false, "parse agent-runner: missing field `ok`"},
      {R"({"id":"x","ok":true,"ok":true})", false, "parse agent-runner: duplicate field `ok`"},
      {R"({"id":"x","ok":true,"result":{"output":"o"}})", false,
       "parse agent-runner: missing field `tool_call_id`"},
      {"", false, "parse agent-runner: EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_runner_response(c.line);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.line;
    // error() may only be read when there is no value, so a line that parsed by mistake is
    // reported by the expectation above alone.
    if (!c.ok && !parsed) {
      EXPECT_TRUE(parsed.error().starts_with(c.error_start)) << parsed.error();
    }
  }
  auto full = parse_runner_response(
      R"({"id":"x","ok":true,"result":{"tool_call_id":"c","output":"o","success":true}})");
  ASSERT_TRUE(full && full->result);
  EXPECT_EQ(full->result->output, "o");
}

// The script's cat returns only at end of input, so its answer can arrive only if the client
// writes both lines and closes its end without waiting for an answer in between.
TEST_F(AgentRunnerTest, ExchangeSendsTwoLinesAndReadsOneAnswer) {
  const fs::path seen = dir_.path() / "seen.txt";
  // Answers with blanks around the line, after reading both request lines.
  const auto program = runner("cat > " + seen.string() +
                              "\nprintf '  {\"id\":\"r\",\"ok\":true,\"result\":{\"tool_call_id\":"
                              "\"c\",\"output\":\"hi\",\"success\":true}}  \\r\\n'\n");
  auto answer = exchange(program);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->result);
  EXPECT_EQ(answer->result->output, "hi");
  // The file is complete by now, since the script prints its answer after cat has ended.
  const std::string sent = read_file_bytes(seen);
  const auto newline = sent.find('\n');
  const Json execute = Json::parse(sent.substr(0, newline));
  EXPECT_EQ(execute["method"], "execute");
  EXPECT_EQ(execute["tool_name"], "read_file");
  EXPECT_EQ(execute["arguments_json"], R"({"path":"a.txt"})");
  // An absent root travels as an explicit null. The key has to be there, because operator[] on a
  // const Json cannot add a missing one.
  EXPECT_EQ(execute["workspace_root"], nullptr);
  EXPECT_EQ(execute["extra_roots"], nullptr);
  EXPECT_EQ(execute["id"].get<std::string>().size(), 36u);
  // A parsed Json sorts its keys, so the order on the wire is checked on the raw text.
  EXPECT_TRUE(sent.starts_with(R"({"method":"execute","id":")"));
  // Comparing the whole remainder also shows that nothing follows the shutdown line.
  EXPECT_EQ(sent.substr(newline + 1), "{\"method\":\"shutdown\",\"id\":\"shutdown\"}\n");
}

TEST_F(AgentRunnerTest, SilentOrHungRunnersFailAndAreReaped) {
  // This runner exits with status 0 but prints nothing, and the empty answer alone makes the
  // exchange fail.
  auto silent = exchange(runner("cat > /dev/null\nexit 0\n"));
  EXPECT_TRUE(silent.error().starts_with("parse agent-runner: EOF while parsing a value"))
      << silent.error();

  // A runner that never answers, with a child of its own: both end at the time-out.
  const fs::path pids = dir_.path() / "pids";
  // The script records the pids of its sleep and of itself, then waits without end. Writing to a
  // .tmp file and renaming it means that the pids file, once it exists, is whole.
  auto hung = exchange(runner("sleep 300 &\necho $! $$ > " + pids.string() + ".tmp\nmv " +
                              pids.string() + ".tmp " + pids.string() + "\necho noise >&2\nwait\n"),
                       std::chrono::milliseconds(500));
  EXPECT_EQ(hung.error(), "agent-runner timed out");
  std::ifstream in(pids);
  pid_t sleeper = 0, shell = 0;
  in >> sleeper >> shell;
  // Zero means that no pids could be read, and the checks below would then prove nothing.
  ASSERT_GT(sleeper, 0);
  // The sleeper is a child of the shell, not of this process, so its end may come a little later
  // and is waited for. The shell is a direct child and must be gone once the exchange has
  // returned.
  EXPECT_TRUE(zelk::testing::wait_until([&] { return !zelk::testing::process_alive(sleeper); }));
  EXPECT_FALSE(zelk::testing::process_alive(shell));
  EXPECT_TRUE(zelk::testing::live_children(getpid()).empty());
}

TEST_F(AgentRunnerTest, BuiltRunnerReadsAFileUnderItsRootOnly) {
  write_file_bytes(dir_.path() / "root" / "a.txt", "alpha\n");
  write_file_bytes(dir_.path() / "outside.txt", "secret\n");
  AgentRunnerLocation location(fs::path(ZELK_AGENT_RUNNER_BINARY));
  const std::string root = (dir_.path() / "root").string();
  auto read = run_isolated_tool(location, "read_file", R"({"path":"a.txt"})", root);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->result);
  EXPECT_TRUE(read->result->success);
  EXPECT_NE(read->result->output.find("alpha"), std::string::npos) << read->result->output;

  const Json outside = {{"path", (dir_.path() / "outside.txt").string()}};
  // A refusal by the tool is still a good exchange: a result arrives, with success false and
  // without the file's text.
  auto refused = run_isolated_tool(location, "read_file", outside.dump(), root);
  ASSERT_TRUE(refused && refused->result);
  EXPECT_FALSE(refused->result->success);
  EXPECT_EQ(refused->result->output.find("secret"), std::string::npos);

  // An unknown tool is different again: the exchange works, but the answer has an error text and
  // no result.
  auto unknown = run_isolated_tool(location, "no_such_tool", "{}", root);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->result);
  EXPECT_EQ(unknown->error, "unknown tool: no_such_tool");
}

TEST_F(AgentRunnerTest, OnlyAProgramThatAnswersAsTheRunnerPassesTheCheck) {
  EXPECT_TRUE(check_agent_runner(ZELK_AGENT_RUNNER_BINARY, std::chrono::seconds(30)));
  struct Case {
    fs::path program;
    // Only the start of the message, since the parser's own words follow the prefix in the
    // /bin/cat case.
    std::string reason;
  } cases[] = {
      {"/bin/true", "no answer"},
      // Echoes the ping back: a line, but not the runner's.
      {"/bin/cat", "parse agent-runner: "},
      {runner(
           R"(read line; echo '{"id":"check","ok":true,"result":null,"error":null,"pong":null}')"),
       "no pong"},
      {dir_.path() / "missing", "spawn agent-runner: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto checked = check_agent_runner(c.program, std::chrono::seconds(30));
    ASSERT_FALSE(checked) << c.program;
    EXPECT_TRUE(checked.error().starts_with(c.reason)) << c.program << ": " << checked.error();
  }
  // exec turns the shell into the sleep, so there is a single process to end and no grandchild.
  const fs::path hung = write_script(dir_.path() / "hung", "exec sleep 300\n");
  EXPECT_EQ(check_agent_runner(hung, std::chrono::milliseconds(300)).error(),
            "agent-runner timed out");
  EXPECT_TRUE(zelk::testing::live_children(getpid()).empty());
}

// The blank line and the shutdown get no answer, and the ping with id "late" stays unanswered
// because the loop returns at the shutdown with input still left. One line of output is therefore
// the whole result.
TEST(RunnerLoop, AnswersPingAndStopsAtShutdown) {
  std::istringstream in(R"({"method":"ping","id":"p"})"
                        "\n\n"
                        R"({"method":"shutdown","id":"shutdown"})"
                        "\n"
                        R"({"method":"ping","id":"late"})"
                        "\n");
  std::ostringstream out;
  agent_runner::serve_requests(in, out);
  EXPECT_EQ(out.str(), R"({"id":"p","ok":true,"result":null,"error":null,"pong":true})"
                       "\n");
}

}  // namespace
}  // namespace zelk::desktop_cu::testing
