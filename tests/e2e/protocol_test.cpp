// The front-end line protocol, driven through the built program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/host_process.h"

namespace zelk::testing {
namespace {

// Exactly one protocol line is expected, so the host must also add nothing to that stream while it
// exits.
TEST(Protocol, HostReadyIsTheFirstProtocolLineAndEmptyInputExitsCleanly) {
  HostProcess host(host_options());
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
  const auto lines = host.protocol_lines();
  // This has to be fatal: with no line at all, the access to lines[0] below would be out of range.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0],
      R"({"event":"host-ready","payload":{"app":"zelk-host","protocol":"zelk-host/1","version":"5.4.16"}})");
  bool ready_logged = false;
  for (const auto& line : host.log_lines()) {
    ready_logged |= line.find("zelk-host ready (JSON-RPC over stdin/stdout)") != std::string::npos;
  }
  EXPECT_TRUE(ready_logged);
}

// The lines are sent in one run and the answers are matched by position, so the host must answer
// unreadable lines in the order they came.
TEST(Protocol, UnreadableLinesAreAnsweredWithIdNull) {
  struct Case {
    std::string line;
    std::string message;
  };
  // Columns count from 1 and point at the character where reading stopped. In the first case the
  // integer is the 7th character; in the duplicate case column 14 is the closing quote of the
  // second "id". "nonsense" fails at column 2 because its n could still begin null.
  const Case cases[] = {
      {R"({"id":1,"cmd":"x"})", "invalid type: integer `1`, expected a string at line 1 column 7"},
      {R"({"id":"1"})", "missing field `cmd` at line 1 column 10"},
      {R"({"id":"1","cmd":"x"} x)", "trailing characters at line 1 column 22"},
      {R"(["1"])",
       "invalid length 1, expected struct HostRequest with 3 elements at line 1 column 5"},
      {R"({"id":"1","id":"2","cmd":"x"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"1","cmd":)", "EOF while parsing a value at line 1 column 16"},
      {"nonsense", "expected ident at line 1 column 2"},
      {"?", "expected value at line 1 column 1"},
  };
  HostProcess host(host_options());
  for (const auto& c : cases) host.send_line(c.line);
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
  const auto lines = host.protocol_lines();
  // Eight cases and the host-ready line make nine, which is why case i is found at lines[i + 1]
  // below.
  ASSERT_EQ(lines.size(), 1u + std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The comparison is on text, so member order counts: these answers have error, id, ok, while
    // answers to readable requests begin with id.
    const Json expected = {
        {"error", "invalid request JSON: " + cases[i].message}, {"id", nullptr}, {"ok", false}};
    EXPECT_EQ(lines[i + 1], expected.dump()) << cases[i].line;
  }
}

TEST(Protocol, AcceptsArrayFormPaddingCrLfAndSkipsBlankLines) {
  HostProcess host(host_options());
  // Two elements are enough in the array form, so the arguments may be left out.
  host.send_raw("  [\"a\",\"system_ping\"]  \r\n");
  // Three blank lines, made of nothing, spaces or a tab. Answering them would raise the count
  // below from three to six.
  host.send_raw("\n   \r\n\t\n");
  // Members may come in any order, and an unknown one is skipped even when its value is nested.
  host.send_raw("{\"cmd\":\"system_ping\",\"id\":\"b\",\"extra\":[1,{\"x\":2}]}\r\n");
  // The end of input has to finish this line, or the third answer would be missing.
  host.send_raw("[\"c\",\"system_ping\",null]");  // last line without "\n"
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
  const auto responses = host.responses();
  ASSERT_EQ(responses.size(), 3u);
  for (const auto& r : responses) {
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["result"]["host"], "zelk-host");
  }
}

// The raw lines are compared because parsed objects would hide the order of their members.
TEST(Protocol, ResponsesKeepDeclaredMemberOrder) {
  HostProcess host(host_options());
  host.send_line(R"({"id":"ok1","cmd":"system_ping"})");
  // Command names are case-sensitive, and the name is refused before the array given as arguments
  // matters.
  host.send_line(R"({"id":"bad","cmd":"Workspace_List","args":[1,2]})");
  ASSERT_TRUE(host.wait_response("ok1"));
  ASSERT_TRUE(host.wait_response("bad"));
  std::string ok_line;
  std::string bad_line;
  // The lines are picked by their id, so the test does not depend on which request is answered
  // first.
  for (const auto& line : host.protocol_lines()) {
    if (line.starts_with(R"({"id":"ok1")")) ok_line = line;
    if (line.starts_with(R"({"id":"bad")")) bad_line = line;
  }
  EXPECT_EQ(
      ok_line,
      R"({"id":"ok1","ok":true,"result":{"app":"zelk","host":"zelk-host","platform":"linux","shell":"electron","version":"5.4.16"}})");
  EXPECT_EQ(
      bad_line,
      R"({"id":"bad","ok":false,"error":"command not yet wired in zelk-host: Workspace_List"})");
}

// The empty name, the trailing space and the capitals must come back untouched, which shows that
// names are neither trimmed nor folded to one case before the lookup.
TEST(Protocol, UnknownCommandNamesAreEchoedExactly) {
  HostProcess host(host_options());
  for (const std::string cmd : {"", "system_ping ", "SYSTEM_PING", "workspace_frobnicate"}) {
    const Json r = host.call(cmd, Json::array());
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], "command not yet wired in zelk-host: " + cmd);
  }
}

TEST(Protocol, DuplicateIdsEachGetAnAnswer) {
  HostProcess host(host_options());
  host.send_line(R"({"id":"same","cmd":"system_ping"})");
  host.send_line(R"({"id":"same","cmd":"nope"})");
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
  // Looking an answer up by id could not tell these two apart, so they are counted. Which of them
  // comes first is left open.
  const auto responses = host.responses();
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0]["id"], "same");
  EXPECT_EQ(responses[1]["id"], "same");
}

// All 500 requests go out in one piece and the input closes straight after, so the end of input
// can reach the host while requests are still unanswered. It may exit only once each has its
// answer.
TEST(Protocol, EndOfInputDrainsEveryRunningRequest) {
  HostProcess host(host_options());
  std::string burst;
  constexpr int kRequests = 500;
  for (int i = 0; i < kRequests; ++i) {
    burst += R"({"id":")" + std::to_string(i) + R"(","cmd":"system_ping"})" + "\n";
  }
  host.send_raw(burst);
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
  EXPECT_EQ(host.responses().size(), static_cast<std::size_t>(kRequests));
}

TEST(Protocol, ALineThatIsNotUtf8IsAnsweredAndLaterRequestsAreServed) {
  HostProcess host(host_options());
  host.send_line(R"({"id":"before","cmd":"system_ping"})");
  // The byte 0xff never occurs in UTF-8. It is the 8th character of the line, and the error names
  // column 9, the closing quote, so the string is checked once it has been read to its end.
  host.send_raw("{\"id\":\"\xff\",\"cmd\":\"system_ping\"}\n");
  host.send_line(R"({"id":"after","cmd":"system_ping"})");
  EXPECT_TRUE(host.wait_response("after"));
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
  // The host has exited by now, so a zero wait is enough: the answers are either there or will
  // never come.
  EXPECT_TRUE(host.wait_response("before", 0s));
  // The id could not be read, so the answer to the broken line is the one whose id is null. This
  // check also guarantees that the loop below finds a line to compare.
  EXPECT_TRUE(host.wait_response(nullptr, 0s));
  for (const auto& line : host.protocol_lines()) {
    if (line.starts_with(R"({"error")")) {
      EXPECT_EQ(
          line,
          R"({"error":"invalid request JSON: invalid unicode code point at line 1 column 9","id":null,"ok":false})");
    }
  }
  // A bad byte counts as a bad request, not as a failure of the input stream itself.
  for (const auto& line : host.log_lines()) {
    EXPECT_EQ(line.find("stdin read error"), std::string::npos) << line;
  }
}

TEST(Protocol, DaemonArgumentAnywhereSkipsTheHost) {
  HostOptions options = host_options();
  options.args = {"--verbose", "--daemon"};
  // Waiting for host-ready would be in vain here, as the daemon never sends it.
  options.wait_ready = false;
  HostProcess host(options);
  // The daemon loops until it is stopped from outside and never speaks the protocol.
  ASSERT_TRUE(host.wait_for_line(
      [](const std::string& line) { return line.find("zelkd start") != std::string::npos; }));
  host.kill_now(SIGTERM);
  host.wait_exit();
  EXPECT_TRUE(host.protocol_lines().empty());
}

// Someone who runs the program by hand and asks for its version or usage gets just that: no
// host or daemon starts (either would wait on the open input), nothing is created in their
// folders and the exit status is 0.
TEST(Protocol, VersionAndHelpAnswerAndCreateNothing) {
  namespace fs = std::filesystem;
  // The last case shows that asking for help wins over starting the daemon. The last line of each
  // text marks that the whole output has arrived.
  const struct {
    std::vector<std::string> args;
    std::string last_line;
  } cases[] = {
      {{"--version"}, "zelk-host 5.4.16"},
      {{"--help"}, "  --help     print this text and exit"},
      {{"--daemon", "--help"}, "  --help     print this text and exit"},
  };
  for (const auto& c : cases) {
    std::string asked;
    for (const auto& arg : c.args) asked += arg + " ";
    HostOptions options = host_options();
    options.args = c.args;
    options.wait_ready = false;
    HostProcess program(options);
    ASSERT_EQ(program.wait_exit(), 0) << asked;
    // Waiting for the closing line makes sure that the text collected below is complete and that
    // lines.front() has something to return.
    ASSERT_TRUE(program.wait_for_line([&](const std::string& l) { return l == c.last_line; }))
        << asked;
    EXPECT_TRUE(program.protocol_lines().empty()) << asked;
    const std::vector<std::string> lines = program.log_lines();
    EXPECT_EQ(lines.front(), "zelk-host 5.4.16") << asked;
    if (c.args.back() == "--help") {
      std::string text;
      for (const auto& line : lines) text += line + "\n";
      EXPECT_LE(lines.size(), 10u) << text;
      for (const char* shown : {"Usage: zelk-host", "PROTOCOL.md", "README.md", "--daemon"}) {
        EXPECT_NE(text.find(shown), std::string::npos) << shown;
      }
    } else {
      EXPECT_EQ(lines.size(), 1u);
    }
    // The cases share these folders, so anything one run leaves behind also fails the runs after
    // it. is_empty throws when a folder does not exist, so all four must be set up beforehand.
    for (const char* folder : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"}) {
      EXPECT_TRUE(fs::is_empty(std::getenv(folder))) << asked << ": " << folder;
    }
  }
}

// Any other argument is ignored: the host starts as the front end starts it.
TEST(Protocol, OtherArgumentsStartTheHost) {
  HostOptions options = host_options();
  // "-h" and a bare "version" look like the real options but are not accepted as such.
  options.args = {"--verbose", "-h", "version"};
  HostProcess host(options);
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
  // The data folder is the proof that a host really ran, since the version and help runs leave
  // this place empty.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) /
                                            "zelk" / "host"));
}

TEST(Protocol, DataFolderIsCreatedPrivate) {
  HostProcess host(host_options());
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
  const std::filesystem::path dir =
      std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "zelk" / "host";
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  const auto perms = std::filesystem::status(dir).permissions();
  // The mask keeps the nine permission bits only, so the folder must be exactly 0700.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

// A data folder left open to others by an earlier run is closed at start, and the
// database in it (scrollback, spawn arguments) is the user's alone.
TEST(Protocol, LooseDataFolderIsTightenedAndTheDatabaseIsPrivate) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(std::getenv("XDG_CONFIG_HOME")) / "zelk" / "host";
  fs::create_directories(dir);
  // Set explicitly because the mode of a newly created folder depends on the umask. The host must
  // bring 0755 down to 0700.
  fs::permissions(dir, fs::perms(0755));
  HostProcess host(host_options());
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  // The database must be exactly 0600.
  EXPECT_EQ(fs::status(dir / "zelk.db").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace zelk::testing

namespace zelk::testing {
namespace {

// A front end that closes its reading end must not kill the host: it keeps reading its
// input and exits normally when that ends. The read end is closed before the host starts,
// so its very first line already meets a pipe nobody reads.
TEST(Protocol, ClosedOutputPipeDoesNotKillTheHost) {
  int in[2];
  int out[2];
  // Close-on-exec matters for in[1]: if the host inherited that writing end, its input would never
  // end and waitpid below would hang. The copies dup2 makes do not carry the flag, so the host
  // still gets its two standard streams.
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::close(out[0]);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execl(built_host_binary(), built_host_binary(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  const std::string requests = R"({"id":"1","cmd":"system_ping"})"
                               "\n"
                               R"({"id":"2","cmd":"system_ping"})"
                               "\n";
  // Both requests together are far smaller than a pipe's buffer, so this write does not wait for
  // the host to read.
  EXPECT_EQ(::write(in[1], requests.data(), requests.size()),
            static_cast<ssize_t>(requests.size()));
  ::close(in[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default. A host
  // that did not guard against it would fail here, and the message names the signal.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  // A failed exec ends the child with 127, so it cannot pass for a clean exit.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The harness pins the host's log settings: a test reading log lines must not depend on
// the ZELK_LOG it was started with.
TEST(Protocol, TheHarnessPinsTheHostsLogSettings) {
  const char* before = std::getenv("ZELK_LOG");
  // The value is copied before setenv, which may invalidate the pointer from getenv. After that,
  // the pointer only tells whether the variable was set at all.
  const std::string saved = before ? before : "";
  ::setenv("ZELK_LOG", "off", 1);
  HostProcess host(host_options());
  // Restored before the check, so a failure cannot leak "off" into later tests. A variable that
  // was unset is removed again, not left empty.
  before ? ::setenv("ZELK_LOG", saved.c_str(), 1) : ::unsetenv("ZELK_LOG");
  // With "off" in force this INFO line would not be written, so finding it shows that the
  // harness's own setting reached the host.
  EXPECT_TRUE(host.wait_for_line([](const std::string& l) {
    return l.find(" INFO zelk_host: zelk-host ready") != std::string::npos;
  }));
}

}  // namespace
}  // namespace zelk::testing
