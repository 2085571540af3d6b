// The efficiency ledger read back through the built program after real turns against the
// loopback provider: the newest entries in file order, and the summary counting every turn.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_provider.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/sse_script.h"

namespace zelk::testing {
namespace {

// Sends three turns in three conversations through a running host and reads the efficiency ledger
// before and after them, under both command families. The tail must keep the order of the turns,
// and the summary must count them all.
TEST(EfficiencyLedgerE2E, AfterThreeTurnsTheTailIsInTurnOrderAndTheStatsCountThree) {
  FakeProvider provider;
  provider.push(text_reply("done"));
  HostOptions options = host_options();
  options.env = {{"OPENAI_API_KEY", "sk-e2e"}};
  HostProcess host(options);

  // The summary answers before any turn has run, with a count of zero and the path the ledger will
  // have.
  const Json empty = expect_ok(host, "efficiency_ledger_stats");
  EXPECT_EQ(empty["entries_sampled"], 0);
  const std::string path = empty["path"];
  EXPECT_EQ(std::filesystem::path(path), host_data_dir() / "agent-chat-efficiency.jsonl");

  for (const char* id : {"turn-a", "turn-b", "turn-c"}) {
    expect_ok(host, "agent_chat_send",
              {{"message", "hello"}, {"conversation_id", id}, {"base_url", provider.base_url()}});
  }

  const Json tail = expect_ok(host, "efficiency_ledger_tail");
  ASSERT_EQ(tail["entries"].size(), 3u) << tail.dump();
  EXPECT_EQ(tail["entries"][0]["conversation_id"], "turn-a");
  EXPECT_EQ(tail["entries"][1]["conversation_id"], "turn-b");
  EXPECT_EQ(tail["entries"][2]["conversation_id"], "turn-c");
  EXPECT_EQ(tail["entries"][0]["schema"], "zelk_efficiency_v1");
  EXPECT_EQ(tail["path"], path);
  EXPECT_EQ(tail["stats"]["entries_sampled"], 3);

  const Json stats = expect_ok(host, "efficiency_ledger_stats");
  EXPECT_EQ(stats["entries_sampled"], 3);
  EXPECT_EQ(stats["enabled"], true);
  // Both command names must give the same summary.
  EXPECT_EQ(stats, expect_ok(host, "agent_efficiency_stats"));

  // A limit drops the oldest entries but keeps file order: a, b, c becomes b, c. This command
  // answers a bare array instead of an object with "entries".
  const Json newest = expect_ok(host, "agent_efficiency_tail", {{"limit", 2}});
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0]["conversation_id"], "turn-b");
  EXPECT_EQ(newest[1]["conversation_id"], "turn-c");
  // Closing the input is how the host is asked to end.
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace zelk::testing
