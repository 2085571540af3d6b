// The tool runner's registry, approvals, audit log and execution, with real files, a real
// repository and a git stand-in that waits until the test lets it go.
#include "tools/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <thread>

#include "builtin_fixture.h"
#include "json/text_parser.h"
#include "support/bytes_read.h"
#include "support/git_fixture.h"
#include "support/processes.h"
#include "support/wait.h"
#include "tools/bounded_read.h"
#include "tools/builtin_args.h"
#include "tools/redact.h"

namespace zelk::tools {
namespace {

// The result the model sees of a run, or its refusal.
std::expected<ToolResult, std::string> result_of(std::expected<ToolExecution, std::string> ran) {
  if (!ran) return std::unexpected(ran.error());
  return std::move(ran->result);
}

using conversation::ConversationMode;
using nlohmann::json;
namespace fs = std::filesystem;

class RunnerTest : public BuiltinFixture {
 protected:
  ToolInvocation prepare(std::string_view tool, const json& args,
                         ConversationMode mode = ConversationMode::Execute,
                         std::optional<std::string> conversation = std::nullopt) {
    auto prepared = runner_.prepare_tool_invocation(tool, args.dump(), std::move(conversation),
                                                    workspace_.string(), mode);
    EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error());
    return prepared ? *prepared : ToolInvocation{};
  }
  std::expected<ToolExecution, std::string> run(const std::string& id) {
    return runner_.execute_tool_invocation(id, strict_path_resolver(policy_),
                                           [] { return std::string("[]"); });
  }
  std::expected<ToolResult, std::string> execute(const std::string& id) {
    return result_of(run(id));
  }

  // A runner whose git is the shell script `body`, with the script's path.
  std::unique_ptr<ToolRunner> runner_with_git(const std::string& name, const std::string& body) {
    const auto script = temp_.path() / name;
    std::ofstream(script) << "#!/bin/sh\n" << body;
    fs::permissions(script, fs::perms::owner_all);
    ToolRunnerOptions options;
    options.builtin.git_program = script.string();
    return std::make_unique<ToolRunner>(options);
  }

  ToolRunner runner_;
};

TEST_F(RunnerTest, PreparationResolvesNamesAndGradesByMode) {
  struct Case {
    std::string name;
    ConversationMode mode;
    std::string tool_name;
    std::string grade;
    InvocationStatus status;
  };
  const Case cases[] = {
      {"write_file", ConversationMode::Agent, "zelk_write_file", "confirm",
       InvocationStatus::PendingApproval},
      {"write_file", ConversationMode::Execute, "zelk_write_file", "safe",
       InvocationStatus::Approved},
      {" zelk_read_file ", ConversationMode::Chat, "zelk_read_file", "safe",
       InvocationStatus::Approved},
      {"zelk_glob", ConversationMode::Plan, "zelk_glob", "safe", InvocationStatus::Approved},
      {"terminal_send", ConversationMode::Chat, "zelk_terminal_send", "confirm",
       InvocationStatus::PendingApproval},
      {"WEB_SEARCH", ConversationMode::Agent, "zelk_web_search", "safe",
       InvocationStatus::Approved},
  };
  for (const auto& c : cases) {
    auto invocation = runner_.prepare_tool_invocation(c.name, "{}", "conv", std::nullopt, c.mode);
    ASSERT_TRUE(invocation) << c.name;
    EXPECT_EQ(invocation->tool_name, c.tool_name);
    EXPECT_EQ(invocation->grade, c.grade);
    EXPECT_EQ(invocation->status, c.status);
    EXPECT_EQ(invocation->decided_at.has_value(), c.status == InvocationStatus::Approved);
    EXPECT_EQ(runner_.get_tool_invocation(invocation->id), *invocation);
  }
  EXPECT_EQ(runner_.list_pending_invocations().size(), 2u);

  // Refused calls leave nothing behind.
  const auto entries = runner_.tool_audit_snapshot().size();
  EXPECT_EQ(runner_.prepare_tool_invocation("zelk_write_file", "{}", "conv", std::nullopt,
                                            ConversationMode::Plan),
            std::unexpected("tool forbidden in Plan mode: zelk_write_file"));
  EXPECT_EQ(runner_.prepare_tool_invocation("zelk_mcp_list", "{}", "conv", std::nullopt,
                                            ConversationMode::Execute),
            std::unexpected("unknown tool: zelk_mcp_list"));
  EXPECT_EQ(runner_.tool_audit_snapshot().size(), entries);
  EXPECT_EQ(runner_.count_conversation_invocations("conv"), std::size(cases));

  ToolRunner manual({.auto_approve_safe = false});
  auto held = manual.prepare_tool_invocation("zelk_read_file", "{}", std::nullopt, std::nullopt,
                                             ConversationMode::Execute);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, InvocationStatus::PendingApproval);
}

TEST_F(RunnerTest, TheThirteenthNetworkCallInAWindowIsRefusedAndLeavesNoTrace) {
  const auto fixed = std::chrono::steady_clock::now();
  ToolRunnerOptions options;
  options.network_limiter.clock = [fixed] { return fixed; };
  ToolRunner runner(options);
  // Refused and non-network calls never use a slot.
  EXPECT_FALSE(runner.prepare_tool_invocation("zelk_browser_click", "{}", std::nullopt,
                                              std::nullopt, ConversationMode::Plan));
  EXPECT_FALSE(runner.prepare_tool_invocation("zelk_nope", "{}", std::nullopt, std::nullopt,
                                              ConversationMode::Execute));
  ASSERT_TRUE(runner.prepare_tool_invocation("zelk_read_file", "{}", std::nullopt, std::nullopt,
                                             ConversationMode::Execute));
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(runner.prepare_tool_invocation("zelk_web_search", "{}", std::nullopt, std::nullopt,
                                               ConversationMode::Execute));
  }
  const auto audit = runner.tool_audit_snapshot();
  EXPECT_EQ(runner.prepare_tool_invocation("zelk_generate_image", "{}", "c", std::nullopt,
                                           ConversationMode::Execute),
            std::unexpected("network tool rate limit: max 12 ops / 60s"));
  EXPECT_EQ(runner.tool_audit_snapshot(), audit);
  EXPECT_EQ(runner.count_conversation_invocations("c"), 0u);
}

TEST_F(RunnerTest, FingerprintsGuardApprovals) {
  EXPECT_EQ(param_fingerprint(""), "cbf29ce484222325");
  EXPECT_EQ(param_fingerprint("a"), "af63dc4c8601ec8c");
  EXPECT_TRUE(param_fingerprint("{}").starts_with("0"));

  auto a = prepare("zelk_write_file", {{"path", "x"}}, ConversationMode::Agent);
  auto b = prepare("zelk_write_file", {{"path", "x"}}, ConversationMode::Agent);
  auto c = runner_.prepare_tool_invocation("zelk_write_file", "{\"path\": \"x\"}", std::nullopt,
                                           std::nullopt, ConversationMode::Agent);
  ASSERT_TRUE(c);
  EXPECT_EQ(a.param_fingerprint, b.param_fingerprint);
  EXPECT_NE(a.param_fingerprint, c->param_fingerprint);

  EXPECT_EQ(runner_.approve_tool_invocation(a.id, c->param_fingerprint),
            std::unexpected("parameter fingerprint mismatch (TOCTOU guard)"));
  EXPECT_EQ(runner_.get_tool_invocation(a.id)->status, InvocationStatus::PendingApproval);
  EXPECT_EQ(execute(a.id), std::unexpected("invocation not approved (status=PendingApproval)"));

  auto approved = runner_.approve_tool_invocation(a.id, a.param_fingerprint);
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->status, InvocationStatus::Approved);
  EXPECT_TRUE(approved->decided_at);
  EXPECT_TRUE(runner_.approve_tool_invocation(b.id, std::nullopt));
  EXPECT_TRUE(runner_.approve_tool_invocation(b.id, std::nullopt));  // again: still fine
  EXPECT_EQ(runner_.approve_tool_invocation("nope", std::nullopt),
            std::unexpected("invocation not found: nope"));
}

TEST_F(RunnerTest, OnlyCallsThatHaveNotStartedCanBeDenied) {
  auto pending =
      prepare("zelk_write_file", {{"path", "d.txt"}, {"content", "x"}}, ConversationMode::Agent);
  auto denied = runner_.deny_tool_invocation(pending.id);
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, InvocationStatus::Denied);
  EXPECT_EQ(denied->error, "denied by user");
  EXPECT_TRUE(denied->finished_at);
  EXPECT_EQ(runner_.approve_tool_invocation(pending.id, std::nullopt),
            std::unexpected("invocation not approvable: Denied"));
  EXPECT_EQ(runner_.deny_tool_invocation(pending.id),
            std::unexpected("invocation not deniable: Denied"));
  EXPECT_EQ(runner_.recent_tool_audit(1).back().message, "denied");
  EXPECT_EQ(runner_.recent_tool_audit(1).back().success, false);

  auto done = prepare("zelk_write_file", {{"path", "d.txt"}, {"content", "x"}});
  ASSERT_TRUE(execute(done.id));
  EXPECT_EQ(runner_.deny_tool_invocation(done.id),
            std::unexpected("invocation not deniable: Completed"));
  const auto after = runner_.get_tool_invocation(done.id);
  EXPECT_EQ(after->status, InvocationStatus::Completed);
  EXPECT_EQ(after->error, std::nullopt);
  // An approved call that has not started can still be taken back, and then never runs.
  auto approved = prepare("zelk_read_file", {{"path", "d.txt"}});
  ASSERT_TRUE(runner_.deny_tool_invocation(approved.id));
  EXPECT_EQ(execute(approved.id), std::unexpected("invocation not approved (status=Denied)"));
  EXPECT_EQ(runner_.deny_tool_invocation("gone"), std::unexpected("invocation not found: gone"));
}

TEST_F(RunnerTest, ExecutionRunsOnceAndRecordsTheOutcome) {
  auto write = prepare("zelk_write_file", {{"path", "out.txt"}, {"content", "hi"}});
  auto result = execute(write.id);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (ToolResult{write.id, "wrote 2 bytes to " + shown("out.txt"), true}));
  EXPECT_EQ(read("out.txt"), "hi");
  auto stored = runner_.get_tool_invocation(write.id);
  EXPECT_EQ(stored->status, InvocationStatus::Completed);
  EXPECT_EQ(stored->result, *result);
  EXPECT_TRUE(stored->finished_at);
  EXPECT_EQ(execute(write.id), std::unexpected("invocation not approved (status=Completed)"));

  const auto last = runner_.recent_tool_audit(1).back();
  EXPECT_EQ(last.message, "completed");
  EXPECT_EQ(last.status, "completed");
  EXPECT_EQ(last.target, "out.txt");
  EXPECT_EQ(last.exit_code, 0);
  EXPECT_TRUE(last.duration_ms);

  // A tool's failure is a result, not an error.
  auto broken = runner_.prepare_tool_invocation("zelk_write_file", "{}", std::nullopt,
                                                workspace_.string(), ConversationMode::Execute);
  ASSERT_TRUE(broken);
  EXPECT_EQ(execute(broken->id), (ToolResult{broken->id, "missing path", false}));
  stored = runner_.get_tool_invocation(broken->id);
  EXPECT_EQ(stored->status, InvocationStatus::Failed);
  EXPECT_EQ(stored->error, "missing path");
  EXPECT_EQ(runner_.recent_tool_audit(1).back().exit_code, 1);
  EXPECT_EQ(execute("nope"), std::unexpected("invocation not found: nope"));
}

// Arguments that are not JSON are refused at preparation with the reader's fault, before
// anything is kept or a network slot is used; a blank text stands for no arguments.
TEST_F(RunnerTest, ArgumentsThatAreNotJsonAreRefusedWhenPrepared) {
  const struct {
    std::string arguments;
    std::string fault;
  } cases[] = {
      {R"({"path":"\ud800"})", "arguments_json is not valid JSON: "},
      {R"({"path":"a.txt")", "arguments_json is not valid JSON: "},
      {R"({"path":"a.txt"} and more)", "arguments_json is not valid JSON: trailing characters"},
      {"{not json", "arguments_json is not valid JSON: "},
  };
  const std::size_t audited = runner_.tool_audit_snapshot().size();
  for (const auto& c : cases) {
    for (const char* tool : {"zelk_read_file", "zelk_web_search"}) {
      auto refused = runner_.prepare_tool_invocation(tool, c.arguments, "conv", workspace_.string(),
                                                     ConversationMode::Execute);
      ASSERT_FALSE(refused) << c.arguments;
      EXPECT_TRUE(refused.error().starts_with(c.fault)) << refused.error();
      EXPECT_NE(refused.error().find(" at line 1 column "), std::string::npos) << refused.error();
    }
  }
  EXPECT_EQ(runner_.tool_audit_snapshot().size(), audited);
  EXPECT_EQ(runner_.count_conversation_invocations("conv"), 0u);
  // None of them took one of the twelve network slots.
  for (int i = 0; i < 12; ++i) prepare("zelk_web_search", {{"query", "q"}});

  auto blank = runner_.prepare_tool_invocation("zelk_list_files", " \n", std::nullopt,
                                               workspace_.string(), ConversationMode::Execute);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->arguments_json, " \n");
  EXPECT_TRUE(execute(blank->id));
}

TEST_F(RunnerTest, OfManyConcurrentRunsOfOneCallExactlyOneRunsIt) {
  auto call = prepare("zelk_write_file", {{"path", "once.txt"}, {"content", "x"}});
  constexpr int kCallers = 20;
  std::vector<std::expected<ToolResult, std::string>> results(kCallers);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] { results[i] = execute(call.id); });
    }
  }
  int ran = 0;
  for (const auto& result : results) {
    if (result) {
      ++ran;
      continue;
    }
    EXPECT_TRUE(result.error() == "invocation not approved (status=Running)" ||
                result.error() == "invocation not approved (status=Completed)")
        << result.error();
  }
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(read("once.txt"), "x");
  // Every run leaves its own entry.
  const auto log = runner_.tool_audit_snapshot();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [&](const auto& entry) {
                            return entry.invocation_id == call.id && entry.message == "completed";
                          }),
            1);
}

TEST_F(RunnerTest, ACallRunElsewhereIsClaimedOnceAndFinishedWithItsResult) {
  auto call =
      prepare("zelk_write_file", {{"path", "p.txt"}, {"content", "x"}}, ConversationMode::Agent);
  EXPECT_EQ(runner_.claim_tool_invocation(call.id),
            std::unexpected("invocation not approved (status=PendingApproval)"));
  EXPECT_EQ(runner_.finish_tool_invocation(call.id, {call.id, "out", true}, std::nullopt),
            std::unexpected("invocation not running (status=PendingApproval)"));
  ASSERT_TRUE(runner_.approve_tool_invocation(call.id, std::nullopt));
  auto claimed = runner_.claim_tool_invocation(call.id);
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->status, InvocationStatus::Running);
  EXPECT_EQ(runner_.claim_tool_invocation(call.id),
            std::unexpected("invocation not approved (status=Running)"));
  EXPECT_EQ(execute(call.id), std::unexpected("invocation not approved (status=Running)"));
  EXPECT_EQ(runner_.approve_tool_invocation(call.id, std::nullopt),
            std::unexpected("invocation not approvable: Running"));

  auto finished = runner_.finish_tool_invocation(call.id, {call.id, "boom", false}, 7);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->status, InvocationStatus::Failed);
  EXPECT_EQ(finished->error, "boom");
  EXPECT_EQ(runner_.get_tool_invocation(call.id), *finished);
  const auto last = runner_.recent_tool_audit(1).back();
  EXPECT_EQ(last.message, "failed");
  EXPECT_EQ(last.target, "p.txt");
  EXPECT_EQ(last.duration_ms, 7u);
  EXPECT_EQ(runner_.finish_tool_invocation(call.id, {call.id, "again", true}, std::nullopt),
            std::unexpected("invocation not running (status=Failed)"));
  EXPECT_FALSE(fs::exists(workspace_ / "p.txt"));
}

TEST_F(RunnerTest, OutputsAreMaskedThenCutToTheCapOfTheirTool) {
  // A network tool's 100,000-character output keeps its first 65,536 bytes.
  auto search = prepare("zelk_web_search", {{"query", std::string(100000, 'q')}});
  auto network = execute(search.id);
  ASSERT_TRUE(network);
  EXPECT_EQ(network->output.size(), 65536u + 15u);
  EXPECT_TRUE(network->output.starts_with("{\"__zelk_web_search\":true,\"max_results\":8,"));
  EXPECT_TRUE(network->output.ends_with("qq\n\xE2\x80\xA6[truncated]"));

  // The same size from a file tool comes back whole.
  write("long.txt", std::string(100000, 'q'));
  auto file = execute(prepare("zelk_read_file", {{"path", "long.txt"}}).id);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->output, std::string(100000, 'q'));

  // Masking comes first, so the cap counts the masked text.
  ToolRunner small({.max_output_bytes = 64});
  const std::string secret = "Authorization: Bearer " + std::string(40, 'z') + "\nok";
  write("secret.txt", secret);
  auto prepared =
      small.prepare_tool_invocation("zelk_read_file", R"({"path":"secret.txt"})", std::nullopt,
                                    workspace_.string(), ConversationMode::Execute);
  ASSERT_TRUE(prepared);
  auto masked = small.execute_tool_invocation(prepared->id, strict_path_resolver(policy_), {});
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->result.output, redact_secrets(secret));
  EXPECT_GT(secret.size(), 64u);
  EXPECT_LE(masked->result.output.size(), 64u);
  EXPECT_EQ(masked->result.output.find("zzz"), std::string::npos);

  // A key that a cut before masking would leave too short to be seen as one.
  const std::string key = std::string(52, 'x') + " sk-12345678abcdefghijklmnop";
  write("key.txt", key);
  prepared = small.prepare_tool_invocation("zelk_read_file", R"({"path":"key.txt"})", std::nullopt,
                                           workspace_.string(), ConversationMode::Execute);
  auto cut = small.execute_tool_invocation(prepared->id, strict_path_resolver(policy_), {});
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->result.output.ends_with("\n\xE2\x80\xA6[truncated]")) << cut->result.output;
  EXPECT_EQ(cut->result.output.find("1234"), std::string::npos) << cut->result.output;

  // A failure text is masked but never cut.
  auto missing = small.prepare_tool_invocation(
      "zelk_read_file", json({{"path", "token=" + std::string(100, 'n')}}).dump(), std::nullopt,
      workspace_.string(), ConversationMode::Execute);
  auto failed = small.execute_tool_invocation(missing->id, strict_path_resolver(policy_), {});
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->result.success);
  EXPECT_GT(failed->result.output.size(), 64u);
  EXPECT_EQ(failed->result.output.find("nnnn"), std::string::npos) << failed->result.output;
}

// Only what the runner keeps is checked as UTF-8: a bad byte past the cap, read only to settle
// the cut, fails nothing, while one the model would see fails the read.
TEST_F(RunnerTest, ReadFilesAreCheckedAsUtf8OnlyWhereTheyAreKept) {
  const std::string marker = "\n\xE2\x80\xA6[truncated]";
  const std::string full(262144, 'a');
  const struct {
    std::string name;
    std::string content;
    bool ok;
  } cases[] = {
      {"one byte past the cap", full + "\xFF", true},
      {"forty bytes past the cap", full + std::string(39, 'b') + "\xFF", true},
      {"far past the cap", full + std::string(100000, 'b') + "\xFF", true},
      {"a character the cap splits", full.substr(1) + "\xC3\xA9", true},
      {"the last byte kept", full.substr(1) + "\xFF" + "tail", false},
      {"a masked secret shrinks the text, so the bad byte is kept",
       "token=" + std::string(1000, 't') + " " + full.substr(1000) + "\xFF", false},
      {"inside a masked value", "token=\xFF " + full, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("bytes.txt", c.content);
    auto read = execute(prepare("zelk_read_file", {{"path", "bytes.txt"}}).id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->success, c.ok) << read->output.substr(0, 200);
    if (c.ok) {
      EXPECT_TRUE(read->output.ends_with(marker));
    } else {
      EXPECT_EQ(read->output,
                "read " + shown("bytes.txt") + ": stream did not contain valid UTF-8");
    }
  }
}

TEST_F(RunnerTest, AFileToolReadsOnlyWhatTheRunnersCapKeeps) {
  // A sparse gibibyte: the runner's cap, not a limit set on a tool, bounds the read.
  write("huge.txt", "first line\n");
  fs::resize_file(path("huge.txt"), std::uintmax_t{1} << 30);
  const auto before = zelk::testing::bytes_read_so_far();
  auto huge = execute(prepare("zelk_read_file", {{"path", "huge.txt"}}).id);
  const auto read = zelk::testing::bytes_read_so_far() - before;
  ASSERT_TRUE(huge);
  EXPECT_TRUE(huge->success);
  EXPECT_EQ(huge->output.size(), 262144u + 15u);
  EXPECT_TRUE(huge->output.starts_with("first line\n"));
  EXPECT_TRUE(huge->output.ends_with("\n\xE2\x80\xA6[truncated]"));
  EXPECT_LT(read, 262144u + 65536u);

  // A secret of 2 GiB, which masking would shrink to a few bytes, is read up to the bound.
  for (const std::string start : {"Bearer ", "password: \""}) {
    SCOPED_TRACE(start);
    write("secret.txt", start);
    fs::resize_file(path("secret.txt"), std::uintmax_t{2} << 30);
    const auto before_secret = zelk::testing::bytes_read_so_far();
    auto secret = execute(prepare("zelk_read_file", {{"path", "secret.txt"}}).id);
    const auto secret_read = zelk::testing::bytes_read_so_far() - before_secret;
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->output, redact_secrets(start + '\0') + "\n\xE2\x80\xA6[truncated]");
    EXPECT_LE(secret_read, kMaskedReadCeiling + 65536u);
  }
}

TEST_F(RunnerTest, TheCapCountsWhatIsKeptOfAReadAfterMaskingAndTheMarkerFollowsIt) {
  // Each input is read by zelk_read_file from a file and by zelk_git_diff from a git that
  // prints the same file: masking may shrink it far below the cap, and the read goes on.
  const std::string marker = "\n\xE2\x80\xA6[truncated]";
  // The bound of a cap of 4,096 bytes is 64 times that: 262,144 bytes.
  const std::string past_bound(300000, 'z');
  std::string token_lines;
  for (int i = 0; i < 300; ++i) token_lines += "Bearer " + std::string(1000, 'b') + "\n";
  std::string masked_lines;
  for (int i = 0; i < 300; ++i) masked_lines += "Bearer ***REDACTED***\n";
  std::string many_tokens;  // 507,000 bytes that mask to 21,000
  std::string many_masked;
  for (int i = 0; i < 1000; ++i) {
    many_tokens += "token=" + std::string(500, 't') + "\n";
    many_masked += "token=***REDACTED***\n";
  }
  std::string small_tokens;
  for (int i = 0; i < 100; ++i) small_tokens += "token=" + std::string(60, 'n') + "\n";
  struct Case {
    std::string name;
    std::uint64_t cap;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"a long token, then a line", 262144,
       "Bearer " + std::string(300000, 'a') + "\nIMPORTANT LINE\n",
       "Bearer ***REDACTED***\nIMPORTANT LINE\n"},
      {"a long quoted password, then a line", 262144,
       "password: \"" + std::string(300000, 'p') + "\"\nAFTER THE SECRET\n",
       "password: \"***REDACTED***\"\nAFTER THE SECRET\n"},
      {"many tokens, then a line", 262144, token_lines + "LAST LINE\n",
       masked_lines + "LAST LINE\n"},
      {"masked text past the cap is cut after masking", 4096, many_tokens,
       many_masked.substr(0, 4096) + marker},
      {"a small cap cuts inside the masked text", 64, small_tokens,
       "token=***REDACTED***\ntoken=***REDACTED***\ntoken=***REDACTED***\nt" + marker},
      {"a token past the bound: its head, marked", 4096, "Bearer " + past_bound + "\nNEVER SHOWN\n",
       "Bearer ***REDACTED***" + marker},
      {"an open quote past the bound: the marker survives masking", 4096,
       "password: \"" + past_bound + "\"\nNEVER SHOWN\n", "password: \"***REDACTED***" + marker},
      // The bound of a cap of 64 is 4,096 bytes, which ends inside the key.
      {"a key the bound cut too short to be masked is left out", 64,
       "Bearer " + std::string(4082, 'z') + " sk-123456789012345678\n",
       "Bearer ***REDACTED*** " + marker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("input.txt", c.input);
    ToolRunnerOptions options{.max_output_bytes = c.cap};
    options.builtin.git_program = (temp_.path() / "git-prints").string();
    std::ofstream(options.builtin.git_program) << "#!/bin/sh\ncat '" << shown("input.txt") << "'\n";
    fs::permissions(options.builtin.git_program, fs::perms::owner_all);
    ToolRunner runner(options);
    for (const char* tool : {"zelk_read_file", "zelk_git_diff"}) {
      SCOPED_TRACE(tool);
      auto prepared =
          runner.prepare_tool_invocation(tool, R"({"path":"input.txt"})", std::nullopt,
                                         workspace_.string(), ConversationMode::Execute);
      ASSERT_TRUE(prepared);
      auto ran = result_of(runner.execute_tool_invocation(
          prepared->id, strict_path_resolver(policy_), [] { return std::string("[]"); }));
      ASSERT_TRUE(ran);
      EXPECT_TRUE(ran->success);
      EXPECT_EQ(ran->output.size(), c.expected.size());
      EXPECT_TRUE(ran->output == c.expected)
          << ran->output.substr(0, 200) << " ... " << ran->output.substr(ran->output.size() - 60);
    }
  }
}

TEST_F(RunnerTest, AnEnvelopeCarriesTheApprovedArgumentsUnmasked) {
  // What the call does is what was approved; only what is reported of it is masked.
  const json args = {{"command", "export token=abc"}};
  auto ran = run(prepare("zelk_terminal_exec", args).id);
  ASSERT_TRUE(ran);
  ASSERT_TRUE(ran->envelope);
  const json envelope = json::parse(*ran->envelope);
  EXPECT_EQ(envelope["args"], args);
  EXPECT_EQ(envelope["__zelk_host_tool_call"], true);
  EXPECT_TRUE(ran->result.success);
  EXPECT_EQ(ran->result.output, redact_secrets(*ran->envelope));
  EXPECT_EQ(ran->result.output.find("abc"), std::string::npos);
  const auto stored = runner_.get_tool_invocation(ran->result.tool_call_id);
  ASSERT_TRUE(stored && stored->result);
  EXPECT_EQ(stored->result->output, ran->result.output);
  const auto preview = runner_.recent_tool_audit(1).back().args_preview;
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->find("abc"), std::string::npos) << *preview;

  // Arguments past the cap go whole to the service: only what is reported of them is cut.
  ToolRunner small({.max_output_bytes = 64});
  const json long_args = {{"command", std::string(100, 'x')}};
  auto long_call =
      small.prepare_tool_invocation("zelk_terminal_exec", long_args.dump(), std::nullopt,
                                    workspace_.string(), ConversationMode::Execute);
  ASSERT_TRUE(long_call);
  auto whole = small.execute_tool_invocation(long_call->id, strict_path_resolver(policy_), {});
  ASSERT_TRUE(whole && whole->envelope);
  EXPECT_EQ(json::parse(*whole->envelope)["args"], long_args);
  EXPECT_EQ(whole->result.output, cut_tool_output(*whole->envelope, 64));

  // Tools the runner carries out itself, and envelope tools whose own checks failed, have none.
  write("a.txt", "token=abc");
  auto file = run(prepare("zelk_read_file", {{"path", "a.txt"}}).id);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->envelope);
  EXPECT_EQ(file->result.output, "token=***REDACTED***");
  auto refused = run(prepare("zelk_web_search", json::object()).id);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->result.success);
  EXPECT_FALSE(refused->envelope);
}

TEST_F(RunnerTest, AnEnvelopeStaysWithinTheNestingItsReadersTake) {
  // `levels` in all, the arguments' own object the first.
  const auto nested = [](std::size_t levels) {
    return R"({"command":"ls","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
           "}";
  };
  const auto prepare_text = [&](const std::string& text) {
    return runner_.prepare_tool_invocation("zelk_terminal_exec", text, std::nullopt,
                                           workspace_.string(), ConversationMode::Execute);
  };
  auto prepared = prepare_text(nested(127));
  ASSERT_TRUE(prepared) << prepared.error();
  auto fits = run(prepared->id);
  ASSERT_TRUE(fits && fits->envelope);
  auto read = zelk::json::parse_text(*fits->envelope);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ((*read)["args"]["command"], "ls");
  // Deeper arguments are refused when the call is prepared, so they never reach an envelope.
  for (std::size_t levels : {128u, 100000u}) {
    auto deep = prepare_text(nested(levels));
    ASSERT_FALSE(deep) << levels;
    EXPECT_TRUE(deep.error().starts_with(
        "arguments_json is not valid JSON: recursion limit exceeded at line 1 column "))
        << deep.error();
  }
}

TEST_F(RunnerTest, TheAuditLogKeepsTheNewestFiveHundred) {
  std::vector<std::string> ids;
  for (int i = 0; i < 510; ++i) ids.push_back(prepare("zelk_glob", {{"i", i}}).id);
  const auto log = runner_.tool_audit_snapshot();
  ASSERT_EQ(log.size(), 500u);
  EXPECT_EQ(log.front().invocation_id, ids[10]);
  EXPECT_EQ(log.back().invocation_id, ids.back());
  EXPECT_EQ(runner_.recent_tool_audit(0).size(), 1u);
  EXPECT_EQ(runner_.recent_tool_audit(0).back().invocation_id, ids.back());
  EXPECT_EQ(runner_.recent_tool_audit(10000).size(), 500u);
  const auto three = runner_.recent_tool_audit(3);
  EXPECT_EQ(three.front().invocation_id, ids[507]);

  // The preview is masked and cut to 240 characters.
  auto wide = prepare("zelk_glob", {{"pattern", "api_key=" + std::string(300, 'k')}});
  const auto entry = runner_.recent_tool_audit(1).back();
  EXPECT_EQ(entry.message, "prepared");
  EXPECT_EQ(entry.status, "approved");
  EXPECT_EQ(entry.args_preview, redact_and_clip(wide.arguments_json, 240));
  EXPECT_EQ(entry.args_preview->find("kkk"), std::string::npos);
}

TEST_F(RunnerTest, TheRegistryKeepsTheNewestSettledCallsAndEveryUnfinishedOne) {
  // Unfinished calls from before the flood: waiting, approved and running.
  auto waiting =
      prepare("zelk_write_file", {{"path", "w"}}, ConversationMode::Agent, std::string("c1"));
  auto approved = prepare("zelk_read_file", {{"path", "a"}}, ConversationMode::Agent, "c1");
  auto running = prepare("zelk_read_file", {{"path", "r"}}, ConversationMode::Agent, "c1");
  ASSERT_TRUE(runner_.claim_tool_invocation(running.id));

  // Settled calls past the limit, by each way of settling: run here, run elsewhere, denied.
  const std::size_t flood = kSettledInvocationLimit + 12;
  std::vector<std::string> settled;
  for (std::size_t i = 0; i < flood; ++i) {
    auto call = prepare("zelk_glob", {{"pattern", "*." + std::to_string(i)}},
                        ConversationMode::Agent, i % 2 == 0 ? "c1" : "c2");
    if (i % 3 == 0) {
      ASSERT_TRUE(execute(call.id));
    } else if (i % 3 == 1) {
      ASSERT_TRUE(runner_.claim_tool_invocation(call.id));
      ASSERT_TRUE(runner_.finish_tool_invocation(call.id, {call.id, "out " + call.id, true}, 1));
    } else {
      ASSERT_TRUE(runner_.deny_tool_invocation(call.id));
    }
    settled.push_back(call.id);
  }

  for (std::size_t i = 0; i < flood - kSettledInvocationLimit; ++i) {
    EXPECT_FALSE(runner_.get_tool_invocation(settled[i])) << i;
  }
  // The newest are kept whole: arguments, result and the time they settled.
  for (std::size_t i = flood - kSettledInvocationLimit; i < flood; ++i) {
    const auto kept = runner_.get_tool_invocation(settled[i]);
    ASSERT_TRUE(kept) << i;
    EXPECT_EQ(kept->arguments_json, json({{"pattern", "*." + std::to_string(i)}}).dump());
    EXPECT_TRUE(kept->finished_at);
    if (i % 3 == 1) {
      EXPECT_EQ(kept->result->output, "out " + settled[i]);
    }
  }
  EXPECT_EQ(runner_.get_tool_invocation(waiting.id)->status, InvocationStatus::PendingApproval);
  EXPECT_EQ(runner_.get_tool_invocation(approved.id)->status, InvocationStatus::Approved);
  EXPECT_EQ(runner_.get_tool_invocation(running.id)->status, InvocationStatus::Running);
  const auto pending = runner_.list_pending_invocations();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, waiting.id);
  // The unfinished calls still settle, and the count of a conversation keeps its dropped calls.
  EXPECT_TRUE(runner_.approve_tool_invocation(waiting.id, waiting.param_fingerprint));
  EXPECT_TRUE(execute(approved.id));
  EXPECT_TRUE(runner_.finish_tool_invocation(running.id, {running.id, "late", true}, 1));
  EXPECT_EQ(runner_.count_conversation_invocations("c1"), 3 + (flood + 1) / 2);
  EXPECT_EQ(runner_.count_conversation_invocations("c2"), flood / 2);
  const auto newest = runner_.list_conversation_invocations("c1", 2);
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest.back().id, settled[flood - 2]);
}

// Compacting in a quiet spell copies what the runner keeps: every answer stays as it was, in
// the same order, and the oldest settled call is still the next to go.
TEST_F(RunnerTest, CompactingTheKeptRecordsChangesNoAnswer) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < 2 * kSettledInvocationLimit; ++i) {
    // Every fourth waits for approval.
    auto call = prepare(i % 4 == 0 ? "zelk_write_file" : "zelk_glob", {{"path", std::to_string(i)}},
                        ConversationMode::Agent, i % 3 == 0 ? "c1" : "c2");
    if (i % 4 != 0) {
      ASSERT_TRUE(execute(call.id));
    }
    ids.push_back(call.id);
  }
  const auto pending = [&] {
    std::vector<std::string> out;
    for (const auto& call : runner_.list_pending_invocations()) out.push_back(call.id);
    return out;
  };
  const auto kept = [&] {
    std::vector<std::optional<ToolInvocation>> out;
    for (const auto& id : ids) out.push_back(runner_.get_tool_invocation(id));
    return out;
  };
  const auto pending_before = pending();
  const auto kept_before = kept();
  const auto c1_before = runner_.list_conversation_invocations("c1", 1000);
  const auto c2_before = runner_.list_conversation_invocations("c2", 1000);
  const auto audit_before = runner_.tool_audit_snapshot();
  ASSERT_FALSE(pending_before.empty());

  runner_.compact_kept_records();
  EXPECT_EQ(pending(), pending_before);
  EXPECT_EQ(kept(), kept_before);
  EXPECT_EQ(runner_.list_conversation_invocations("c1", 1000), c1_before);
  EXPECT_EQ(runner_.list_conversation_invocations("c2", 1000), c2_before);
  EXPECT_EQ(runner_.tool_audit_snapshot(), audit_before);
  EXPECT_EQ(runner_.count_conversation_invocations("c1"), (2 * kSettledInvocationLimit + 2) / 3);

  // The next settled call pushes out the oldest kept one, as it would have before.
  std::size_t oldest = 0;
  while (!kept_before[oldest] || !kept_before[oldest]->finished_at) ++oldest;
  ASSERT_TRUE(execute(prepare("zelk_glob", json::object(), ConversationMode::Agent, "c3").id));
  EXPECT_FALSE(runner_.get_tool_invocation(ids[oldest]));
  EXPECT_TRUE(runner_.get_tool_invocation(ids[oldest + 1]));
}

TEST_F(RunnerTest, AuditTargetsComeFromPathOrInput) {
  struct Case {
    json args;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {{{"path", "src/a.rs"}}, "src/a.rs"},
      {{{"path", 5}, {"input", "x"}}, std::nullopt},
      {{{"input", "ls"}}, "ls"},
      {json::array({"x"}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto invocation = prepare("zelk_terminal_list", c.args);
    ASSERT_TRUE(execute(invocation.id));
    EXPECT_EQ(runner_.recent_tool_audit(1).back().target, c.target) << c.args;
  }
}

TEST_F(RunnerTest, ConversationListsAreOldestFirstAndKeepTheNewest) {
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(prepare("zelk_glob", {{"i", i}}, ConversationMode::Execute, "c1").id);
  }
  prepare("zelk_glob", json::object(), ConversationMode::Execute, "c2");
  EXPECT_EQ(runner_.count_conversation_invocations("c1"), 4u);
  EXPECT_TRUE(runner_.list_conversation_invocations("c1", 0).empty());
  const auto newest = runner_.list_conversation_invocations("c1", 2);
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_LE(newest[0].created_at, newest[1].created_at);
  const auto all = runner_.list_conversation_invocations("c1", 10);
  EXPECT_EQ(all.size(), 4u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.created_at < b.created_at;
  }));
}

TEST_F(RunnerTest, ARunningGitHoldsNoLockOfTheRunner) {
  zelk::testing::GitFixture repo(workspace_);
  // A git that says it started, then waits until the test writes to its FIFO.
  const auto fifo = temp_.path() / "release";
  const auto started = temp_.path() / "started";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto runner_owned =
      runner_with_git("waiting-git", "touch '" + started.string() + "'\nread line < '" +
                                         fifo.string() + "'\necho waited\n");
  ToolRunner& runner = *runner_owned;

  auto status = runner.prepare_tool_invocation("zelk_git_status", "{}", std::nullopt,
                                               repo.work().string(), ConversationMode::Execute);
  ASSERT_TRUE(status);
  std::expected<ToolResult, std::string> result;
  std::thread worker([&] {
    result =
        result_of(runner.execute_tool_invocation(status->id, strict_path_resolver(policy_), {}));
  });
  ASSERT_TRUE(zelk::testing::wait_until([&] { return fs::exists(started); }));

  // Everything else keeps working while git waits.
  auto other = runner.prepare_tool_invocation("zelk_write_file", "{}", std::nullopt, std::nullopt,
                                              ConversationMode::Agent);
  ASSERT_TRUE(other);
  EXPECT_TRUE(runner.deny_tool_invocation(other->id));
  EXPECT_EQ(runner.get_tool_invocation(status->id)->status, InvocationStatus::Running);
  EXPECT_EQ(runner.deny_tool_invocation(status->id),
            std::unexpected("invocation not deniable: Running"));
  EXPECT_FALSE(runner.tool_audit_snapshot().empty());

  {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
  }
  worker.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "waited\n");
  EXPECT_EQ(runner.get_tool_invocation(status->id)->status, InvocationStatus::Completed);
}

TEST_F(RunnerTest, CancellingACallEndsItsGitWithItsProcessGroup) {
  zelk::testing::GitFixture repo(workspace_);
  // A git that writes its id (the leader of its group) and then never ends by itself.
  const auto pid_file = temp_.path() / "git.pid";
  const auto runner_owned =
      runner_with_git("hanging-git", "echo $$ > '" + pid_file.string() + "'\nexec sleep 1000\n");
  ToolRunner& runner = *runner_owned;
  auto status = runner.prepare_tool_invocation("zelk_git_status", "{}", std::nullopt,
                                               repo.work().string(), ConversationMode::Execute);
  ASSERT_TRUE(status);

  runtime::CancellationToken stop;
  std::expected<ToolResult, std::string> result;
  std::thread worker([&] {
    result = result_of(
        runner.execute_tool_invocation(status->id, strict_path_resolver(policy_), {}, stop));
  });
  int group = 0;
  const bool started = zelk::testing::wait_until([&] {
    std::ifstream in(pid_file);
    return static_cast<bool>(in >> group) && group > 0;
  });
  stop.cancel();
  worker.join();

  ASSERT_TRUE(started);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->success);
  EXPECT_TRUE(result->output.ends_with("cancelled")) << result->output;
  EXPECT_TRUE(zelk::testing::live_group_members(group).empty());
  EXPECT_EQ(runner.get_tool_invocation(status->id)->status, InvocationStatus::Failed);
}

}  // namespace
}  // namespace zelk::tools
