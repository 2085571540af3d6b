// Reading the efficiency ledger back: the newest entries in file order within each command's
// limits, the summary under all three names, and a ledger that is missing, damaged or unreadable.
#include <gtest/gtest.h>

#include <fstream>

#include "agent_fixture.h"
#include "turn/ledger.h"

namespace zelk::agent::testing {
namespace {

using conversation::EfficiencyLedgerEntry;

// Writes ledger entries and reads them back through the tail and stats commands. Entries get to
// the file either through the ledger's own append or as lines written straight to its path, which
// lets a test add many at once or plant damaged ones. The number given here becomes the
// conversation id, so `c230` in an answer shows which entry came back and in what order.
EfficiencyLedgerEntry entry(int n) {
  EfficiencyLedgerEntry e;
  e.created_at = "2026-03-01T00:00:00Z";
  e.conversation_id = "c" + std::to_string(n);
  e.disposition = "keep";
  return e;
}

class LedgerTest : public AgentWithoutStore {
 protected:
  // The path is returned by value, so nothing taken from lock() outlives this call.
  std::filesystem::path path() { return ctx_.state->efficiency_ledger.lock()->path; }
  void append(const EfficiencyLedgerEntry& e) {
    auto ledger = ctx_.state->efficiency_ledger.lock();
    ASSERT_TRUE(turn::append_efficiency_ledger(*ledger, e));
  }
  // The stream closes on return, so all lines are in the file before the next command reads it.
  void append_many(int count) {
    std::ofstream out(path(), std::ios::app);
    for (int n = 0; n < count; ++n) out << turn::efficiency_entry_line(entry(n)) << "\n";
  }
  static std::vector<std::string> ids(const json& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e["conversation_id"]);
    return out;
  }
};

TEST_F(LedgerTest, AMissingLedgerIsEmptyNotAnError) {
  // The same object is used twice: as the whole stats answer, and nested under `stats` in the two
  // wrapped tails.
  const json expected = {{"enabled", true},
                         {"entries_sampled", 0},
                         {"low_efficiency", 0},
                         {"path", path().string()},
                         {"recompute", 0}};
  for (const char* name :
       {"agent_efficiency_stats", "agent_efficiency_ledger_stats", "efficiency_ledger_stats"}) {
    EXPECT_EQ(ok(name), expected) << name;
  }
  EXPECT_EQ(ok("agent_efficiency_tail"), json::array());
  for (const char* name : {"agent_efficiency_ledger_tail", "efficiency_ledger_tail"}) {
    EXPECT_EQ(ok(name),
              json({{"entries", json::array()}, {"path", path().string()}, {"stats", expected}}))
        << name;
  }
}

TEST_F(LedgerTest, TailsListTheNewestEntriesInFileOrderWithinTheirLimits) {
  append_many(250);
  struct Case {
    const char* name;
    json args;
    std::size_t count;
  };
  // A whole number is brought into range: 0 becomes 1, and 500 becomes 100 or 200 depending on the
  // command. Text, a negative, a fraction or a key in another case counts as no limit and gives
  // the default of 20 or 24.
  for (const Case& c : std::vector<Case>{
           {"agent_efficiency_tail", nullptr, 20},
           {"agent_efficiency_tail", {{"limit", 0}}, 1},
           {"agent_efficiency_tail", {{"limit", 3}}, 3},
           {"agent_efficiency_tail", {{"limit", 500}}, 100},
           {"agent_efficiency_tail", {{"limit", "5"}}, 20},
           {"agent_efficiency_tail", {{"limit", -3}}, 20},
           {"agent_efficiency_tail", {{"limit", 2.5}}, 20},
           {"agent_efficiency_tail", {{"Limit", 5}}, 20},
           {"efficiency_ledger_tail", nullptr, 24},
           {"efficiency_ledger_tail", {{"limit", 0}}, 1},
           {"efficiency_ledger_tail", {{"limit", 500}}, 200},
           {"agent_efficiency_ledger_tail", {{"limit", 7}}, 7},
       }) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    json answer = ok(c.name, c.args);
    // One tail answers a bare array; the other two wrap it in an object with the path and stats.
    const json entries = answer.is_array() ? answer : answer["entries"];
    ASSERT_EQ(entries.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      // The 250 entries are c0 to c249, so a count of 20 must give c230 first and c249 last.
      EXPECT_EQ(entries[i]["conversation_id"], "c" + std::to_string(250 - c.count + i));
    }
    EXPECT_EQ(entries[0]["schema"], "zelk_efficiency_v1");
    if (answer.is_object()) {
      EXPECT_EQ(answer["path"], path().string());
      // The stats sample stops at 200 of the 250 entries, whatever limit the tail was given.
      EXPECT_EQ(answer["stats"]["entries_sampled"], 200);
    }
  }
}

TEST_F(LedgerTest, DamagedLinesAreLeftOutOfEntriesAndSample) {
  append(entry(1));
  {
    // The inner block closes this stream, so the bad lines are written out before the next append
    // and lie between the two good entries.
    std::ofstream out(path(), std::ios::app);
    out << "not json\n\n   \n{\"schema\":\"x\"}\r\n";
  }
  append(entry(2));
  const json answer = ok("efficiency_ledger_tail");
  EXPECT_EQ(ids(answer["entries"]), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(answer["stats"]["entries_sampled"], 2);
}

TEST_F(LedgerTest, TheSummaryCountsLowEfficiencyAndRecompute) {
  struct Case {
    bool claimed_done;
    bool missing_verify;
    std::uint32_t failed;
    std::uint32_t tools;
    std::uint32_t mutating;
    bool low;
  };
  std::uint64_t low = 0;
  int n = 0;
  // An entry is low only if it claims to be done and also lacks verification, has a failed tool,
  // or used 8 or more tools with none mutating. Seven tools, or nine with one mutating, are not
  // low, nor is the unclaimed last row, so three rows count.
  for (const Case& c : std::vector<Case>{
           {true, false, 0, 8, 0, true},
           {true, false, 0, 7, 0, false},
           {true, false, 0, 9, 1, false},
           {true, true, 0, 0, 0, true},
           {true, false, 1, 0, 0, true},
           {false, true, 1, 9, 0, false},
       }) {
    auto e = entry(n++);
    e.claimed_done = c.claimed_done;
    e.missing_verify = c.missing_verify;
    e.failed_tool_count = c.failed;
    e.tool_count = c.tools;
    e.mutating_tool_count = c.mutating;
    // n was already raised by entry(n++), so it is 1 to 6 here and the odd values give three
    // recompute entries.
    e.disposition = n % 2 ? "recompute" : "keep";
    append(e);
    low += c.low;
  }
  const json stats = ok("efficiency_ledger_stats");
  EXPECT_EQ(stats["entries_sampled"], 6);
  EXPECT_EQ(stats["low_efficiency"], low);
  EXPECT_EQ(stats["recompute"], 3);
  // A tail of fewer entries still summarises the whole sample.
  EXPECT_EQ(ok("efficiency_ledger_tail", {{"limit", 1}})["stats"], stats);
}

TEST_F(LedgerTest, AnUnreadableLedgerIsAnError) {
  {
    std::ofstream out(path(), std::ios::binary);
    // The first line is good, yet the bytes that are not UTF-8 fail the whole read; lines that are
    // merely damaged are just skipped.
    out << turn::efficiency_entry_line(entry(1)) << "\n\xff\xfe\n";
  }
  for (const char* name :
       {"efficiency_ledger_stats", "agent_efficiency_tail", "efficiency_ledger_tail"}) {
    EXPECT_EQ(error(name), "stream did not contain valid UTF-8") << name;
  }
}

}  // namespace
}  // namespace zelk::agent::testing
