// The stdio client against the scripted server: the wire format, the transcript, the
// failure texts, the bounds on waiting, and that every server ends reaped.
#include "mcp/stdio_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>

#include "mcp_fixture.h"
#include "support/temp_folder.h"

namespace zelk::testing {
namespace {

using Json = nlohmann::json;

// Only a failing test waits this long; a loaded machine starts python slowly.
constexpr std::uint64_t kPatience = 30'000;

mcp::McpServerConfig fake_server(const std::vector<std::string>& flags) {
  return *mcp::parse_mcp_server_entry("fake", fake_entry(flags));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(McpStdioClient, SpeaksOneLinePerMessageAndSendsInitializedBeforeTheRequest) {
  TempFolder folder;
  const auto record = folder.path() / "record";
  // The strict server refuses any request before the initialized notification.
  auto client = mcp::spawn_mcp_stdio_server(fake_server({"--strict", "--record", record.string()}));
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(client->initialize(kPatience));
  auto listed = client->request("tools/list", Json::object(), kPatience);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["tools"].size(), 5u);

  const auto sent = lines_of(read_file_bytes(record));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0],
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"zelk","version":"0.1.2"},"protocolVersion":"2024-11-05"}})");
  EXPECT_EQ(sent[1], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(sent[2], R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  EXPECT_EQ(client->transcript(),
            (std::vector<std::string>{
                "spawned python3",
                "\u2192 initialize id=1 (" + std::to_string(sent[0].size()) + " bytes)",
                "\u2190 ok initialize id=1", "\u2192 notify notifications/initialized",
                "\u2192 tools/list id=2 (58 bytes)", "\u2190 ok tools/list id=2"}));
  const int pid = client->pid();
  client->shutdown();
  EXPECT_TRUE(process_reaped(pid));
}

TEST(McpStdioClient, ResponsesAreFoundPastNotificationsBlankLinesAndCarriageReturns) {
  auto client = mcp::spawn_mcp_stdio_server(fake_server({"--notify-first", "--crlf"}));
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->initialize(kPatience));
  auto called = client->request("tools/call", Json{{"name", "echo"}}, kPatience);
  ASSERT_TRUE(called) << called.error();
  const auto& t = client->transcript();
  EXPECT_EQ(std::count(t.begin(), t.end(), "\u2190 notify notifications/message"), 2);
  EXPECT_EQ(std::count(t.begin(), t.end(), "\u2190 notify ?"), 2);  // the batch array
  EXPECT_EQ(t.back(), "\u2190 ok tools/call id=2");
}

// A server may send notifications without end while the client waits: the log keeps its
// newest lines, says how many went, and the answer still arrives.
TEST(McpStdioClient, TheLogOfAFloodKeepsItsNewestLines) {
  constexpr int kFlood = 20'000;
  auto client = mcp::spawn_mcp_stdio_server(
      fake_server({"--flood", std::to_string(kFlood), "--big-text", "10"}));
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->initialize(kPatience));
  auto called = client->request("tools/call", Json{{"name", "echo"}}, kPatience);
  ASSERT_TRUE(called) << called.error();
  EXPECT_EQ((*called)["content"][0]["text"], "tttttttttt");
  const auto t = client->transcript();
  ASSERT_EQ(t.size(), mcp::kMaxTranscriptLines + 1);
  // spawned, initialize sent and answered, initialized, the call sent, the flood, its answer.
  const std::size_t lines = 5 + kFlood + 1;
  EXPECT_EQ(t[0], "\u2026 " + std::to_string(lines - mcp::kMaxTranscriptLines) +
                      " earlier lines left out");
  EXPECT_EQ(t[1], "\u2190 notify notifications/progress");
  EXPECT_EQ(t.back(), "\u2190 ok tools/call id=2");

  mcp::McpTranscript log("first");
  log.push(std::string(1000, 'm'));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "first", std::string(mcp::kMaxTranscriptLineChars, 'm') + "\u2026"}));
}

TEST(McpStdioClient, FailuresCarryTheirTexts) {
  struct Case {
    std::vector<std::string> flags;
    std::string expected;
  };
  const Case cases[] = {
      {{"--banner"}, "MCP JSON: "},
      {{"--error-null"}, "MCP error: null"},
      {{"--exit-on-call"}, "MCP server closed stdout"},
  };
  for (const auto& c : cases) {
    auto client = mcp::spawn_mcp_stdio_server(fake_server(c.flags));
    ASSERT_TRUE(client);
    auto first = client->initialize(kPatience);
    auto called = first ? client->request("tools/call", Json::object(), kPatience) : first;
    ASSERT_FALSE(called) << c.flags[0];
    EXPECT_TRUE(called.error().starts_with(c.expected)) << called.error();
  }
  auto client = mcp::spawn_mcp_stdio_server(fake_server({"--banner"}));
  const auto banner = client->initialize(kPatience).error();
  EXPECT_TRUE(banner.starts_with("MCP JSON: ") &&
              banner.ends_with(" at line 1 column 3: fake server ready"))
      << banner;

  auto bare = mcp::spawn_mcp_stdio_server(fake_server({"--no-result"}));
  ASSERT_TRUE(bare->initialize(kPatience));
  EXPECT_EQ(*bare->request("tools/call", Json::object(), kPatience), Json::object());
}

// A big answer (a resource, an image in base64) is read in one pass over its bytes, however
// many reads it takes.
TEST(McpStdioClient, ALongAnswerIsSearchedForItsEndOnce) {
  constexpr std::size_t kBlob = std::size_t{8} << 20;
  auto client = mcp::spawn_mcp_stdio_server(fake_server({"--big-init", std::to_string(kBlob)}));
  ASSERT_TRUE(client);
  auto initialized = client->initialize(kPatience);
  ASSERT_TRUE(initialized) << initialized.error().substr(0, 300);
  EXPECT_EQ((*initialized)["blob"].get_ref<const std::string&>().size(), kBlob);
  EXPECT_LT(client->bytes_searched(), kBlob + 1024);
}

// The start of a line that is not JSON is quoted, and its length is told.
TEST(McpStdioClient, ALongLineThatIsNotJsonIsQuotedByItsStart) {
  auto client = mcp::spawn_mcp_stdio_server(fake_server({"--garbage", "1000000"}));
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->initialize(kPatience));
  auto called = client->request("tools/call", Json::object(), kPatience);
  ASSERT_FALSE(called);
  EXPECT_EQ(called.error(), "MCP JSON: expected value at line 1 column 1: " +
                                std::string(300, 'g') + "\u2026 (a line of 1000000 bytes)");
}

// A server may ask the client things before it answers, and wait for the replies.
TEST(McpStdioClient, TheServersOwnRequestsAreAnswered) {
  auto client = mcp::spawn_mcp_stdio_server(fake_server({"--ask"}));
  ASSERT_TRUE(client);
  client->set_roots({"/work/my project"});
  ASSERT_TRUE(client->initialize(kPatience));
  auto called = client->request("tools/call", Json::object(), kPatience);
  ASSERT_TRUE(called) << called.error();
  const Json answers = Json::parse((*called)["content"][0]["text"].get<std::string>());
  EXPECT_EQ(answers[0], Json::parse(R"({"id":"s0","jsonrpc":"2.0","result":{}})"));
  EXPECT_EQ(answers[1], Json::parse(R"({"id":101,"jsonrpc":"2.0","result":{"roots":[
                {"name":"my project","uri":"file:///work/my%20project"}]}})"));
  EXPECT_EQ(answers[2], Json::parse(R"({"id":"s2","jsonrpc":"2.0",
                "error":{"code":-32601,"message":"Method not found"}})"));
  EXPECT_EQ(client->transcript().back(), "\u2190 ok tools/call id=2");
}

// Lines as servers really write them: an id as a fraction, a byte that is not UTF-8.
TEST(McpStdioClient, AFractionIdMatchesAndAStrayByteIsReplaced) {
  auto fraction = mcp::spawn_mcp_stdio_server(fake_server({"--float-id"}));
  ASSERT_TRUE(fraction);
  ASSERT_TRUE(fraction->initialize(kPatience));
  auto listed = fraction->request("tools/list", Json::object(), kPatience);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["tools"].size(), 5u);

  auto stray = mcp::spawn_mcp_stdio_server(fake_server({"--bad-utf8"}));
  ASSERT_TRUE(stray);
  ASSERT_TRUE(stray->initialize(kPatience));
  auto called = stray->request("tools/call", Json::object(), kPatience);
  ASSERT_TRUE(called) << called.error();
  EXPECT_EQ((*called)["text"], "a\uFFFDb");
  const auto& t = stray->transcript();
  EXPECT_EQ(std::count(t.begin(), t.end(), "\u2190 notify notifications/\uFFFD"), 1);
}

// A line past the limit ends the call as soon as the limit is passed, with or without its
// line feed, instead of being held until the time-out.
TEST(McpStdioClient, ALinePastTheLimitFailsTheCallAtOnce) {
  const std::string too_long = std::to_string(mcp::kMaxServerLineBytes + 1);
  for (const std::string flag : {"--long-line", "--garbage"}) {
    auto client = mcp::spawn_mcp_stdio_server(fake_server({flag, too_long}));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->initialize(kPatience));
    auto called = client->request("tools/call", Json::object(), 120'000);
    ASSERT_FALSE(called) << flag;
    EXPECT_EQ(called.error(), "MCP read: line longer than 16777216 bytes") << flag;
  }
}

TEST(McpStdioClient, StartFailuresAndHttpAreRefusedBeforeAnythingRuns) {
  auto http = mcp::parse_mcp_server_entry("h", {{"command", "python3"}, {"transport", "http"}});
  EXPECT_EQ(mcp::spawn_mcp_stdio_server(*http).error(),
            "only stdio transport supported in this client");
  auto missing = mcp::parse_mcp_server_entry("m", {{"command", "no-such-mcp-server"}});
  EXPECT_EQ(mcp::spawn_mcp_stdio_server(*missing).error(),
            "spawn MCP `no-such-mcp-server`: No such file or directory");
  // Never through a shell: the command is one program name, spaces and all.
  auto shelly = mcp::parse_mcp_server_entry("s", {{"command", "true; echo hi"}});
  EXPECT_FALSE(mcp::spawn_mcp_stdio_server(*shelly));
}

// The time-out bounds the whole exchange: a server that never stops sending notifications
// cannot hold the request, and the text names the time-out the caller asked for.
TEST(McpStdioClient, AChattyOrSilentServerEndsAtTheClampedTimeOut) {
  TempFolder folder;
  const auto pid_file = folder.path() / "pid";
  for (const std::string flag : {"--spam-on-call", "--string-id"}) {
    auto client = mcp::spawn_mcp_stdio_server(fake_server({flag, "--pid-file", pid_file.string()}));
    ASSERT_TRUE(client);
    if (flag == "--spam-on-call") {
      ASSERT_TRUE(client->initialize(kPatience));
    }
    const auto started = std::chrono::steady_clock::now();
    auto called = client->request("tools/call", Json::object(), 0);
    ASSERT_FALSE(called);
    EXPECT_EQ(called.error(), "MCP timeout after 0ms waiting for tools/call") << flag;
    // Clamped up to 500 ms, and not endless.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    const int pid = pid_in(pid_file);
    { auto dropped = std::move(*client); }
    EXPECT_TRUE(process_reaped(pid)) << flag;
  }
}

TEST(McpStdioClient, ACancelEndsAWaitingRequest) {
  runtime::CancellationToken cancel;
  auto client = mcp::spawn_mcp_stdio_server(fake_server({"--spam-on-call"}), cancel);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->initialize(kPatience));
  std::thread stopper([cancel] { cancel.cancel(); });
  auto called = client->request("tools/call", Json::object(), 120'000);
  stopper.join();
  ASSERT_FALSE(called);
  EXPECT_EQ(called.error(), "MCP tools/call cancelled");
}

}  // namespace
}  // namespace zelk::testing
