// The runner's packed store of settled calls: each call comes back as it went in (its
// arguments up to a bound), the oldest go first, and the memory held follows the calls kept, not
// the calls ever seen.
#include "tools/settled_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::tools {
namespace {

ToolInvocation settled_call(std::string id, std::optional<std::string> conversation,
                            std::string output) {
  ToolInvocation call;
  call.id = std::move(id);
  call.conversation_id = std::move(conversation);
  call.tool_name = "zelk_read_file";
  call.grade = "safe";
  call.arguments_json = R"({"path":"notes.txt"})";
  call.param_fingerprint = "886edce1a58c1067";
  call.status = InvocationStatus::Completed;
  call.workspace_root = "/work/project";
  call.created_at = "2026-12-16T14:38:01.821563911+00:00";
  call.decided_at = call.created_at;
  call.finished_at = "2026-12-16T14:38:01.901563911+00:00";
  call.result = ToolResult{"call-1", std::move(output), true};
  return call;
}

void ignore_dropped(std::optional<std::string_view>) {}

TEST(SettledCalls, EveryKindOfCallComesBackWhole) {
  ToolInvocation bare;  // every optional member absent, every text empty
  bare.id = "bare";
  bare.status = InvocationStatus::Denied;

  ToolInvocation failed = settled_call("failed", "c1", "exit 2");
  failed.status = InvocationStatus::Failed;
  failed.result->success = false;
  failed.error = "exit 2";

  ToolInvocation empty_texts = settled_call("empty", "", "");
  empty_texts.workspace_root = "";
  empty_texts.error = "";

  // Bytes of every value, a zero among them, and more than one block holds.
  std::string bytes;
  for (int i = 0; i < 200 * 1024; ++i) bytes.push_back(static_cast<char>(i % 256));
  const ToolInvocation large = settled_call("large", "c2", bytes);

  ToolInvocation timed_out = settled_call("timed out", std::nullopt, "partial");
  timed_out.status = InvocationStatus::TimedOut;
  timed_out.decided_at.reset();

  const std::vector<ToolInvocation> calls = {bare, failed, empty_texts, large, timed_out};
  SettledCalls settled(10);
  for (const auto& call : calls) settled.keep(call, ignore_dropped);
  ASSERT_EQ(settled.size(), calls.size());
  for (const auto& call : calls) {
    EXPECT_EQ(settled.find(call.id), call) << call.id;
    EXPECT_EQ(settled.status_of(call.id), call.status) << call.id;
  }
  EXPECT_FALSE(settled.find("unknown"));
  EXPECT_FALSE(settled.status_of("unknown"));
  // An empty conversation id is a conversation of its own, apart from none at all.
  EXPECT_EQ(settled.count_in_conversation(""), 1u);
  EXPECT_EQ(settled.count_in_conversation("c1"), 1u);
}

// A settled call never runs again: its arguments are kept up to a bound, the head cut at a
// character boundary and marked, and its fingerprint still names the whole text.
TEST(SettledCalls, ArgumentsAreKeptUpToTheBound) {
  const std::string marker = "\n\xE2\x80\xA6[truncated]";
  const std::string at_bound(kKeptArgumentsBytes, 'a');
  // A two-byte character that starts on the bound's last byte.
  const std::string split = std::string(kKeptArgumentsBytes - 1, 'b') + "\xC3\xA9" + "tail";
  const std::string huge(16u << 20, 'c');
  const struct {
    std::string arguments;
    std::string kept;
  } cases[] = {
      {at_bound, at_bound},
      {split, split.substr(0, kKeptArgumentsBytes - 1) + marker},
      {huge, huge.substr(0, kKeptArgumentsBytes) + marker},
  };
  SettledCalls settled(10);
  std::size_t n = 0;
  for (const auto& c : cases) {
    ToolInvocation call = settled_call(std::to_string(n++), "c", "out");
    call.arguments_json = c.arguments;
    settled.keep(call, ignore_dropped);
    const auto found = settled.find(call.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->arguments_json, c.kept);
    EXPECT_EQ(found->param_fingerprint, call.param_fingerprint);
  }
  EXPECT_LT(settled.bytes_held(), 1u << 20);
}

TEST(SettledCalls, TheOldestGoFirstAndTheMemoryHeldFollowsTheCallsKept) {
  constexpr std::size_t kLimit = 50;
  const std::string output(4000, 'x');
  SettledCalls settled(kLimit);
  std::vector<std::optional<std::string>> dropped;
  const auto conversation_of = [](std::size_t i) -> std::optional<std::string> {
    if (i % 5 == 0) return std::nullopt;
    return i % 2 == 0 ? "even" : "odd";
  };
  std::size_t most_held = 0;
  constexpr std::size_t kCalls = 20 * kLimit;
  for (std::size_t i = 0; i < kCalls; ++i) {
    settled.keep(
        settled_call(std::to_string(i), conversation_of(i), output),
        [&](std::optional<std::string_view> conversation) { dropped.emplace_back(conversation); });
    most_held = std::max(most_held, settled.bytes_held());
  }

  ASSERT_EQ(settled.size(), kLimit);
  ASSERT_EQ(dropped.size(), kCalls - kLimit);
  for (std::size_t i = 0; i < dropped.size(); ++i) EXPECT_EQ(dropped[i], conversation_of(i)) << i;
  EXPECT_FALSE(settled.find(std::to_string(kCalls - kLimit - 1)));
  EXPECT_TRUE(settled.find(std::to_string(kCalls - kLimit)));

  std::vector<ToolInvocation> odd;
  settled.collect_conversation("odd", odd);
  std::size_t kept_odd = 0;
  for (std::size_t i = kCalls - kLimit; i < kCalls; ++i) kept_odd += conversation_of(i) == "odd";
  ASSERT_EQ(odd.size(), kept_odd);
  EXPECT_EQ(settled.count_in_conversation("odd"), odd.size());
  EXPECT_EQ(odd.front().id, std::to_string(kCalls - kLimit + 1));
  EXPECT_EQ(odd.back().id, std::to_string(kCalls - 1));

  // The calls kept fill their blocks; the blocks of dropped calls went back as they emptied.
  const std::size_t kept_bytes = kLimit * (output.size() + 400);
  EXPECT_LE(most_held, kept_bytes + 2 * 64 * 1024);
}

}  // namespace
}  // namespace zelk::tools
