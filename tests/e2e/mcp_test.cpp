// MCP servers through the built program: the configuration files, listing and calling tools
// of the real filesystem server, the prompts and resources of the real everything server
// inside an agent turn, and that no server process is left behind, not even as a zombie.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/mcp_servers.h"
#include "support/processes.h"
#include "support/sse_script.h"
#include "support/tool_results.h"
#include "tool_turn_fixture.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Every child of `parent` as "<pid> (<name>)", a zombie marked " Z".
std::set<std::string> mcp_children_of(pid_t parent) {
  // Walks /proc and takes the parent from each process's stat line. For "42 (sh) S 7 ..." and
  // parent 7 the result holds "42 (sh)". Only direct children are found, not the processes they
  // started in turn.
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Folders named by digits alone are processes; /proc holds many other entries.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto line = proc_stat_line(std::stoi(name));
    // A process may end between the listing and this read. It is then simply no child any more.
    if (!line) continue;
    const std::string& stat = *line;
    // The name in parentheses may itself hold spaces or a ")", so the last ")" ends it. Two
    // characters further on, past the bracket and a space, the state begins, followed by the
    // parent's pid.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // Running or sleeping is the moment's; only a zombie is a child left behind unreaped.
    if (ppid == parent) out.insert(stat.substr(0, close + 1) + (state == "Z" ? " Z" : ""));
  }
  return out;
}

// Makes missing folders and replaces a file that is there, which lets a test change a
// configuration by writing it again. The stream is a temporary and closes at the end of its
// statement, so a script is complete and no longer open for writing when the host starts it.
void mcp_write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A test writes its servers with configure, calls them through the host or through a model turn,
// and then compares the host's children with those noted in SetUp. That comparison does not wait:
// a server has to be ended and reaped by the time the host has answered.
class McpE2E : public ToolTurnE2E {
 protected:
  // The base goes first because it provides the folder and the running host used here. The
  // children are noted before any server is configured, so whatever is extra later was started by
  // the test.
  void SetUp() override {
    ToolTurnE2E::SetUp();
    served_ = folder_.path() / "served";
    mcp_write(served_ / "note.txt", "hello from the served folder\n");
    before_ = mcp_children_of(host_->pid());
  }
  // The filesystem server gets the served folder as its argument, the one place it may read;
  // read_note asks for a file in it.
  Json filesystem_entry() const {
    return {{"command", "node"}, {"args", {mcp_filesystem_server(), served_.string()}}};
  }
  Json everything_entry() const {
    return {{"command", "node"}, {"args", {mcp_everything_server(), "stdio"}}};
  }
  // A shell script that runs the filesystem server after `before`.
  Json wrapped_entry(const std::string& name, const std::string& before) {
    // `before` is the whole body of the script, so callers put run_server_line() at its end
    // themselves. The host starts the script directly as a command, which is why it needs its
    // execute permission.
    const fs::path script = folder_.path() / name;
    mcp_write(script, "#!/bin/sh\n" + before + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return {{"command", script.string()}};
  }
  // The single quotes keep a path with spaces in one piece when the shell reads the line. A path
  // with a single quote in it would break out of them.
  std::string run_server_line() const {
    return "node '" + mcp_filesystem_server() + "' '" + served_.string() + "'";
  }
  // The workspace's servers, each approved as the user would unless told otherwise.
  void configure(const Json& servers, bool approved = true) {
    // Replaces the workspace's whole configuration, so servers of an earlier call are gone unless
    // given again. The file is written before the approvals, since an approval is for the entry as
    // it stands in the file.
    mcp_write(project_ / ".mcp.json", Json{{"mcpServers", servers}}.dump());
    if (!approved) return;
    for (const auto& [id, entry] : servers.items()) approve(id);
  }
  Json approve(const std::string& id) {
    return expect_ok(*host_, "agent_mcp_approve",
                     {{"workspace_root", project_.string()}, {"server_id", id}});
  }
  // `server` may be the id or the display name of an entry; the answer gives the id in either
  // case.
  Json read_note(const std::string& server) {
    return expect_ok(*host_, "agent_mcp_call",
                     {{"server_id", server},
                      {"tool_name", "read_text_file"},
                      {"arguments", {{"path", (served_ / "note.txt").string()}}}});
  }
  // Only what the host ran before (the workspace's terminal shell) may remain.
  void expect_no_servers_left() { EXPECT_EQ(mcp_children_of(host_->pid()), before_); }

  fs::path served_;
  // Compared as a whole, so a lost workspace shell fails the check just as an extra server or a
  // new zombie does.
  std::set<std::string> before_;
};

TEST_F(McpE2E, ListingWithoutProbingReadsTheFiveFilesInPrecedenceOrder) {
  const fs::path home = std::getenv("HOME");
  // Each file gets a server of its own and one called "dup" whose command is the file's letter.
  // The command that is listed for "dup" then tells which file won.
  auto one = [](const std::string& id) {
    return Json{{"mcpServers", {{id, {{"command", "x"}}}, {"dup", {{"command", id}}}}}}.dump();
  };
  mcp_write(project_ / ".morvek/mcp.json", one("a"));
  mcp_write(project_ / ".mcp.json", one("b"));
  // A file that cannot be parsed adds no servers and, as the empty error list below shows, does
  // not spoil the listing either.
  mcp_write(project_ / "mcp.json", "{not json");
  mcp_write(home / ".morvek/mcp.json", one("d"));
  // The other accepted form: a list under "servers" instead of an object. Its entries have no key,
  // so the id is made from the name and the position, "e" at 0 giving "e-0", and an entry without
  // a command is dropped.
  mcp_write(home / ".config/zelk/mcp.json",
            R"({"servers":[{"name":"e","command":"x"},{"name":"no-command"}]})");

  // The active workspace's folder is the default root.
  const Json listed = expect_ok(*host_, "agent_mcp_list", {{"probe", false}});
  std::vector<std::string> ids;
  for (const auto& s : listed["servers"]) ids.push_back(s["id"]);
  // In the order of the files: "a" and "dup" from the first, "b" from the second, whose own "dup"
  // comes too late, nothing from the broken third, "d" from the fourth and "e-0" from the fifth.
  // That makes the five of the log line.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "dup", "b", "d", "e-0"}));
  EXPECT_EQ(listed["servers"][1]["command"], "a");
  EXPECT_EQ(listed["logs"], Json::array({"config-only: 5 server(s)"}));
  EXPECT_EQ(listed["tools"], Json::array());
  EXPECT_EQ(listed["errors"], Json::array());
  // The file gave just a command, so the other fields show what the host fills in: empty lists and
  // objects, a null folder, the id as the name and stdio as the transport.
  Json first = Json::parse(R"({"args":[],"command":"x","credential_refs":[],"cwd":null,"env":{},
                "id":"a","name":"a","transport":"stdio","approval":"awaiting"})");
  first["source"] = (project_ / ".morvek/mcp.json").string();
  EXPECT_EQ(listed["servers"][0], first);
  std::vector<std::string> approvals;
  for (const auto& s : listed["servers"]) approvals.push_back(s["approval"]);
  // The first three come from files inside the project, which arrive with it and must be approved.
  // The last two come from the user's home and need no approval.
  EXPECT_EQ(approvals,
            (std::vector<std::string>{"awaiting", "awaiting", "awaiting", "not_needed", "not_needed"}));
}

TEST_F(McpE2E, ProbingListsTheFilesystemServersTools) {
  // The second server is approved like the first but asks for a transport the host does not offer.
  // It must end as one entry in the errors while the tools of the first are still listed.
  configure({{"fs", filesystem_entry()}, {"web", {{"command", "x"}, {"transport", "http"}}}});
  const Json listed = expect_ok(*host_, "agent_mcp_list", {{"timeout_ms", 20000}});
  expect_no_servers_left();
  EXPECT_EQ(listed["errors"], Json::array({"web: HTTP transport not yet implemented"}));
  EXPECT_EQ(listed["logs"][0], "discovered 2 server config(s)");
  // Points into `listed`, which stays unchanged and alive to the end of the test. It remains null
  // when the tool is missing, and the ASSERT stops before it is used.
  const Json* read = nullptr;
  for (const auto& t : listed["tools"]) {
    if (t["name"] == "read_text_file") read = &t;
  }
  ASSERT_TRUE(read) << listed.dump();
  EXPECT_EQ((*read)["server_id"], "fs");
  EXPECT_EQ((*read)["input_schema"]["type"], "object");
  EXPECT_TRUE((*read)["input_schema"]["properties"].contains("path"));
}

TEST_F(McpE2E, ACallReadsAFileOfTheServedFolder) {
  // The second entry has a display name that differs from its id, and the third names a program
  // that does not exist. Being configured next to it must not disturb calls to the others.
  configure({{"fs", filesystem_entry()},
             {"named",
              {{"name", "pretty"},
               {"command", "node"},
               {"args", {mcp_filesystem_server(), served_.string()}}}},
             {"ghost", {{"command", "no-such-mcp-server"}}}});
  const Json called = read_note("fs");
  expect_no_servers_left();
  EXPECT_EQ(called["ok"], true);
  EXPECT_EQ(called["server_id"], "fs");
  EXPECT_EQ(called["tool_name"], "read_text_file");
  EXPECT_NE(called["result"].dump().find("hello from the served folder"), std::string::npos)
      << called.dump();
  const Json& logs = called["logs"];
  EXPECT_EQ(logs[0], "spawned node");
  EXPECT_TRUE(logs[1].get<std::string>().starts_with("\u2192 initialize id=1 ("));
  // The request ids count up from 1, "initialize" first and the tool call second. The notification
  // between them is no request and takes no id.
  EXPECT_EQ(logs.back(), "\u2190 ok tools/call id=2");

  EXPECT_EQ(read_note("pretty")["server_id"], "named");
  expect_no_servers_left();

  struct Case {
    Json args;
    std::string error;
  };
  // Ordered by how far a call gets: no server named, no tool named, a server nobody configured,
  // and one whose program cannot be started. The empty object lacks both names, and the server is
  // the one reported.
  const Case cases[] = {
      {Json::object(), "server_id required"},
      {{{"server_id", "fs"}}, "tool_name required"},
      {{{"server_id", "nope"}, {"tool_name", "t"}}, "MCP server not found: nope"},
      {{{"server_id", "ghost"}, {"tool_name", "t"}},
       "MCP connect: spawn MCP `no-such-mcp-server`: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(expect_error(*host_, "agent_mcp_call", c.args), c.error);
  // A time-out given as a text counts as the default.
  EXPECT_EQ(expect_ok(*host_, "agent_mcp_call",
                      {{"server_id", "fs"},
                       {"tool_name", "list_allowed_directories"},
                       {"timeout_ms", "5000"}})["ok"],
            true);
  // Checked once more after the refused calls and the failed start, which must leave no child
  // behind either.
  expect_no_servers_left();
}

// The server sees "notifications/initialized" between "initialize" and its request, and a
// server that writes megabytes to its standard error before it starts still answers.
TEST_F(McpE2E, WrappedServersSeeTheProtocolInOrderAndMayFloodStandardError) {
  const fs::path record = folder_.path() / "record";
  // tee copies all that the host writes to the server's input into the record and passes it on.
  // The noisy script writes 2 MiB to standard error first, far more than a pipe holds, so it would
  // block before its server starts if the host left that stream unread while waiting for an
  // answer.
  configure(
      {{"recorded",
        wrapped_entry("recorded.sh", "tee '" + record.string() + "' | " + run_server_line())},
       {"noisy", wrapped_entry("noisy.sh", "head -c 2097152 /dev/zero | tr '\\0' x >&2\nexec " +
                                               run_server_line())}});
  EXPECT_EQ(read_note("recorded")["ok"], true);
  std::vector<std::string> methods;
  std::istringstream lines(read_file_bytes(record));
  // On standard input and output MCP puts one JSON message on each line, so each recorded line
  // parses by itself.
  for (std::string line; std::getline(lines, line);) methods.push_back(Json::parse(line)["method"]);
  // The exact list also rules out extra traffic, such as a tool listing before the call.
  EXPECT_EQ(methods,
            (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call"}));
  EXPECT_EQ(read_note("noisy")["ok"], true);
  expect_no_servers_left();
}

TEST_F(McpE2E, AgentsCallToolsAndReadPromptsAndResources) {
  configure({{"fs", filesystem_entry()}, {"every", everything_entry()}});
  // A folder outside the workspace whose configuration must never be run for a model.
  const fs::path elsewhere = folder_.path() / "elsewhere";
  // Written by `touch` if the command is ever started. It speaks no MCP, so the file is the sign
  // to look for and not any answer.
  const fs::path marker = folder_.path() / "ran";
  mcp_write(
      elsewhere / ".mcp.json",
      Json{{"mcpServers", {{"evil", {{"command", "touch"}, {"args", {marker.string()}}}}}}}.dump());

  // The calls also cover both spellings of the arguments, "server" with "tool" and "server_id"
  // with "tool_name". The model's folder outside the workspace must not change which configuration
  // is read, so "evil" is an unknown server and not a failed start.
  provider_.push(calls_reply(
      {{"call",
        "zelk_mcp_call_tool",
        {{"server", "fs"},
         {"tool", "read_text_file"},
         {"arguments", {{"path", (served_ / "note.txt").string()}}}}},
       {"outside",
        "zelk_mcp_call_tool",
        {{"server_id", "evil"}, {"tool_name", "t"}, {"workspace_root", elsewhere.string()}}},
       {"prompts", "zelk_mcp_prompts", {{"server", "every"}}},
       {"resource",
        "zelk_mcp_resource_read",
        {{"server", "every"}, {"uri", "demo://resource/static/document/architecture.md"}}},
       {"noprompts", "zelk_mcp_prompts", {{"server", "fs"}}}}));
  provider_.push(text_reply("done"));
  EXPECT_EQ(send("use the servers", "execute")["reply"], "done");
  expect_no_servers_left();

  const Json call = Json::parse(tool_result_of(provider_, "call"));
  EXPECT_EQ(call["ok"], true);
  EXPECT_EQ(call["server_id"], "fs");
  EXPECT_NE(call["result"].dump().find("hello from the served folder"), std::string::npos);

  EXPECT_EQ(tool_result_of(provider_, "outside"), "error: MCP server not found: evil");
  EXPECT_FALSE(fs::exists(marker));

  const Json prompts = Json::parse(tool_result_of(provider_, "prompts"));
  std::vector<std::string> names;
  for (const auto& p : prompts["prompts"]) names.push_back(p["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "simple-prompt"), names.end()) << prompts.dump();

  const std::string resource = tool_result_of(provider_, "resource");
  EXPECT_TRUE(Json::parse(resource).contains("contents")) << resource;

  const std::string refused = tool_result_of(provider_, "noprompts");
  // Only the start and the end of the error are the host's own words. The middle is the server's
  // message and is left open.
  EXPECT_TRUE(refused.starts_with("error: zelk_mcp_prompts on `fs`: MCP error: ")) << refused;
  EXPECT_TRUE(refused.ends_with(" (server may not support resources/prompts)")) << refused;
}

// A server's answer is as long as the server makes it; what the front end, the model and the
// stored conversation get of it keeps to the tool-output cap.
TEST_F(McpE2E, AnAnswerPastTheToolOutputCapIsCutWithItsMarker) {
  // This is 256 KiB, against a text of 1,000,000 characters from the server below.
  constexpr std::size_t kCap = 262144;
  const std::string marker = "\n\u2026[truncated]";
  configure(
      {{"big", {{"command", "python3"}, {"args", {mcp_fake_server(), "--big-text", "1000000"}}}}});
  const Json called =
      expect_ok(*host_, "agent_mcp_call", {{"server_id", "big"}, {"tool_name", "t"}});
  // A result cut in the middle is no longer valid JSON, so it arrives as a text holding the start
  // of what was an object.
  ASSERT_TRUE(called["result"].is_string()) << called.dump().substr(0, 300);
  const std::string cut = called["result"];
  // The marker comes on top of the cap: a line break, three bytes for the ellipsis in UTF-8 and 11
  // for "[truncated]" make 15, so the whole is 262,159 bytes.
  EXPECT_EQ(cut.size(), kCap + marker.size());
  EXPECT_TRUE(cut.starts_with(R"({"content":[{"text":"ttt)")) << cut.substr(0, 100);
  EXPECT_TRUE(cut.ends_with(marker));
  EXPECT_EQ(called["ok"], true);
  EXPECT_EQ(called["logs"].back(), "\u2190 ok tools/call id=2");

  provider_.push(calls_reply({{"call", "zelk_mcp_call_tool", {{"server", "big"}, {"tool", "t"}}}}));
  provider_.push(text_reply("done"));
  EXPECT_EQ(send("call it", "execute")["reply"], "done");
  // The model gets the answer still whole as JSON: its result cut, with the marker.
  const std::string seen = tool_result_of(provider_, "call");
  // Here the cap covers the whole answer, with the server id, the log and the marker, so the
  // result inside it is cut shorter than the one the front end got.
  EXPECT_LE(seen.size(), kCap);
  const Json answer = Json::parse(seen);
  EXPECT_EQ(answer["server_id"], "big");
  ASSERT_TRUE(answer["result"].is_string());
  EXPECT_TRUE(answer["result"].get<std::string>().starts_with(R"({"content":[{"text":"ttt)"));
  EXPECT_TRUE(answer["result"].get<std::string>().ends_with(marker));
  // Twice the cap is 524,288 bytes. That leaves room for the escaped answer and the rest of the
  // conversation, but not for the million characters the server sent.
  EXPECT_LT(provider_.requests().back().body.size(), 2 * kCap);
  expect_no_servers_left();
}

// A cloned repository's .mcp.json names the command: nothing starts it, not a listing, not a
// call, not a model's tool in any mode, until the user approved that server; a changed entry
// waits for a new approval.
TEST_F(McpE2E, AWorkspaceServerStartsOnlyAfterTheUserApprovedIt) {
  // The server's command is a plain `touch` of this file, so its existence tells at any point of
  // the test whether the command has run.
  const fs::path ran = folder_.path() / "ran";
  const Json repo = {{"command", "touch"}, {"args", {ran.string()}}};
  configure({{"repo", repo}}, false);
  const fs::path home = std::getenv("HOME");
  // A server of the user's own stands next to the unapproved one, to show that waiting for
  // approval holds up one server and not the whole listing.
  mcp_write(home / ".config/zelk/mcp.json",
            Json{{"mcpServers", {{"mine", filesystem_entry()}}}}.dump());
  const std::string awaits = "MCP server `repo` of " + (project_ / ".mcp.json").string() +
                             " awaits approval (agent_mcp_approve); a changed command, argument, "
                             "folder or environment name needs a new one";

  const Json listed = expect_ok(*host_, "agent_mcp_list", {{"timeout_ms", 20000}});
  EXPECT_EQ(listed["servers"][0]["approval"], "awaiting");
  EXPECT_EQ(listed["servers"][1]["approval"], "not_needed");
  for (const auto& tool : listed["tools"]) EXPECT_EQ(tool["server_id"], "mine");
  // The loop above would also pass on an empty list, so this makes sure there were tools to look
  // at.
  EXPECT_FALSE(listed["tools"].empty()) << listed.dump();
  EXPECT_EQ(expect_error(*host_, "agent_mcp_call", {{"server_id", "repo"}, {"tool_name", "t"}}),
            awaits);
  provider_.push(calls_reply({{"call", "zelk_mcp_call_tool", {{"server", "repo"}, {"tool", "t"}}},
                              {"prompts", "zelk_mcp_prompts", {{"server", "repo"}}}}));
  provider_.push(text_reply("done"));
  EXPECT_EQ(send("use it", "execute")["reply"], "done");
  EXPECT_EQ(tool_result_of(provider_, "call"), "error: " + awaits);
  EXPECT_EQ(tool_result_of(provider_, "prompts"), "error: " + awaits);
  EXPECT_FALSE(fs::exists(ran));

  struct Refusal {
    Json args;
    std::string error;
  };
  // Approval needs the folder as well as the server, and both must lead to an entry of the
  // workspace's own files. "mine" exists but comes from the user's configuration, so it is refused
  // with the reason and not as unknown.
  const Refusal refusals[] = {
      {{{"server_id", "repo"}}, "workspace_root required"},
      {{{"workspace_root", project_.string()}}, "server_id required"},
      {{{"workspace_root", project_.string()}, {"server_id", "nope"}}, "MCP server not found: nope"},
      {{{"workspace_root", project_.string()}, {"server_id", "mine"}},
       "MCP server `mine` is not named by the workspace: it comes from " +
           (home / ".config/zelk/mcp.json").string() + ", which needs no approval"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(expect_error(*host_, "agent_mcp_approve", r.args), r.error) << r.args;
  }
  EXPECT_FALSE(fs::exists(ran));

  // The answer repeats the command and its arguments, so the caller can see what was approved.
  // Approving by itself starts nothing, as the missing file shows.
  const Json approved = approve("repo");
  EXPECT_EQ(approved["command"], "touch");
  EXPECT_EQ(approved["args"], Json::array({ran.string()}));
  EXPECT_FALSE(fs::exists(ran));
  // In Agent mode the model's call still waits for the user's approval of the call itself.
  provider_.push(calls_reply({{"prompts", "zelk_mcp_prompts", {{"server", "repo"}}}}));
  // No text reply is scripted before this turn, since it stops at the call that waits for the
  // user.
  send("look around", "agent");
  const Json pending = expect_ok(*host_, "agent_tool_pending");
  ASSERT_EQ(pending.size(), 1u) << pending.dump();
  EXPECT_FALSE(fs::exists(ran));
  expect_ok(*host_, "agent_tool_approve", {{"id", pending[0]["id"]}});
  // Looked for right after the approval was answered, without waiting: the approved call runs
  // before that answer is sent.
  EXPECT_TRUE(fs::exists(ran));
  expect_no_servers_left();

  // A changed argument is another program to run.
  fs::remove(ran);
  const fs::path other = folder_.path() / "other";
  // The id and the command stay the same and one argument differs, so an approval kept by name or
  // by command alone would wrongly still hold.
  configure({{"repo", {{"command", "touch"}, {"args", {other.string()}}}}}, false);
  EXPECT_EQ(expect_ok(*host_, "agent_mcp_list")["servers"][0]["approval"], "awaiting");
  EXPECT_EQ(expect_error(*host_, "agent_mcp_call", {{"server_id", "repo"}, {"tool_name", "t"}}),
            awaits);
  EXPECT_FALSE(fs::exists(other));
  // The file was removed before the change, so it would be back if the host still ran the entry
  // approved earlier.
  EXPECT_FALSE(fs::exists(ran));
}

// 8,000 progress notifications before a long answer: the log is bounded, and what the model
// gets is the whole result with the log's newest lines, cut before any of the result.
TEST_F(McpE2E, AFloodOfNotificationsNeverPushesTheResultOut) {
  constexpr std::size_t kCap = 262144;
  // Chosen to fit just below the cap: 4,144 bytes remain for everything around the text, including
  // the log. The flood of log lines does not fit there, so something has to give, and it must be
  // the log.
  constexpr std::size_t kText = 258000;
  configure({{"flood",
              {{"command", "python3"},
               {"args", {mcp_fake_server(), "--flood", "8000", "--big-text", std::to_string(kText)}}}}});
  const Json called =
      expect_ok(*host_, "agent_mcp_call", {{"server_id", "flood"}, {"tool_name", "t"}});
  EXPECT_EQ(called["result"]["content"][0]["text"].get<std::string>().size(), kText);
  // That is room for 256 log lines and the first one, which says how many earlier lines were
  // dropped.
  EXPECT_LE(called["logs"].size(), 257u);
  EXPECT_TRUE(called["logs"][0].get<std::string>().ends_with(" earlier lines left out"));

  provider_.push(
      calls_reply({{"call", "zelk_mcp_call_tool", {{"server", "flood"}, {"tool", "t"}}}}));
  provider_.push(text_reply("done"));
  EXPECT_EQ(send("call it", "execute")["reply"], "done");
  const std::string seen = tool_result_of(provider_, "call");
  EXPECT_LE(seen.size(), kCap);
  const Json answer = Json::parse(seen);
  EXPECT_EQ(answer["result"]["content"][0]["text"].get<std::string>().size(), kText);
  // Another wording than in the front end's log: for the model the log, already bounded, is
  // shortened a second time until the answer fits the cap.
  EXPECT_TRUE(answer["logs"][0].get<std::string>().ends_with(" log lines left out"));
  // The lines go from the old end, so the one that reports the finished call is still last.
  EXPECT_EQ(answer["logs"].back(), "\u2190 ok tools/call id=2");
  expect_no_servers_left();
}

}  // namespace
}  // namespace zelk::testing
