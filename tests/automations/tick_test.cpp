/*
 * Runs daemon_tick and run_daemon_loop on real files under daemon_state_dir() and reads back what
 * they leave: spool cards, fire state and heartbeat. Most tick tests first seed a workspace, the
 * registry and an old fire state, then pass a fixed instant as the current time, so what is due
 * does not hang on the clock. The state folder is looked up and not passed in, so a test with
 * several scenarios clears it between them. A tick result is a card count or an error: zero cards
 * is still success.
 */
#include "automations/tick.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "automations/cards.h"
#include "automations/daemon_files.h"
#include "file_fixture.h"
#include "local_zone.h"
#include "platform/folder_lock.h"
#include "runtime/files.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace zelk::automations {
namespace {

namespace fs = std::filesystem;

// A workspace root with `count` automations every 5 minutes, registered, whose fire state
// says they last fired at `last`.
fs::path registered_root_with_due_automations(const testing::TempFolder& root, int count,
                                              const char* last) {
  LastFired fired;
  for (int i = 0; i < count; ++i) {
    const std::string slug = "job" + std::to_string(i);
    fixture::put_file(root.path() / ".zelk" / "automations" / (slug + ".md"),
                      "---\nschedule: every 5m\n---\nDo " + slug);
    fired[root.path().string() + "|" + slug] = last;
  }
  const auto dir = daemon_state_dir();
  // The second root does not exist. A tick must still succeed with it and count it as registered,
  // so the heartbeat shows 2 workspaces but just the 3 automations of the first.
  EXPECT_TRUE(write_registry(dir / kRegistryFile,
                             {{root.path().string(), "w1", "t"}, {"/no/such/root", "w2", "t"}}));
  EXPECT_TRUE(write_fire_state(dir / kFireStateFile, {fired, {}}));
  return dir;
}

TEST(DaemonTick, FirstTickMakesTheFolderAndEmptyFiles) {
  const Instant now = at("2025-03-04T09:00:00.5Z");
  ASSERT_EQ(daemon_tick(now), 0u);
  const auto dir = daemon_state_dir();
  EXPECT_TRUE(fs::is_directory(dir / kSpoolFolder));
  EXPECT_EQ(fixture::file_text(dir / kFireStateFile), "{\n  \"lastFired\": {}\n}");
  EXPECT_EQ(read_heartbeat(dir / kHeartbeatFile),
            (Heartbeat{static_cast<std::uint32_t>(::getpid()), "zelkd/1",
                       "2025-03-04T09:00:00.500Z", 0, 0}));
}

TEST(DaemonTick, WritesOneCardPerDueAutomationThenStateThenHeartbeat) {
  testing::TempFolder root;
  const auto dir = registered_root_with_due_automations(root, 3, "2025-03-04T08:00:00.000Z");
  const Instant now = at("2025-03-04T09:00:00Z");
  ASSERT_EQ(daemon_tick(now), 3u);
  const auto cards = read_spool_cards(dir / kSpoolFolder);
  ASSERT_EQ(cards.size(), 3u);
  for (const auto& c : cards) {
    EXPECT_EQ(c.card.created_at, "2025-03-04T09:00:00.000Z");
    EXPECT_EQ(c.card.workspace_id, "w1");
  }
  const auto state = load_fire_state(dir / kFireStateFile);
  // Every 5 minutes from 08:00 makes twelve occurrences by 09:00, 08:05 up to 09:00, yet each
  // automation gives one card. The state then holds the tick's time, so the next one is due at
  // 09:05.
  EXPECT_EQ(state.last_fired.at(root.path().string() + "|job1"), "2025-03-04T09:00:00.000Z");
  const auto beat = read_heartbeat(dir / kHeartbeatFile);
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->registered_workspaces, 2u);
  EXPECT_EQ(beat->runnable_automations, 3u);
  // Nothing is due a minute later.
  EXPECT_EQ(daemon_tick(at("2025-03-04T09:01:00Z")), 0u);
}

// A tick stopped after one of its steps, as a killed daemon stops, then a drain, then the
// restarted daemon's ticks: each due occurrence comes out as exactly one card.
TEST(DaemonTick, AnOccurrenceIsCardedOnceWhereverTheTickDies) {
  const struct {
    const char* name;
    TickStep step;
    int nth;  // stop the nth time the step is done
  } cases[] = {
      {"after the first card is staged", TickStep::CardStaged, 1},
      {"after every card is staged", TickStep::CardStaged, 3},
      {"after the fire state is saved", TickStep::FireStateSaved, 1},
      {"after the first card is moved in", TickStep::CardPublished, 1},
      {"after every card is moved in", TickStep::CardPublished, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(daemon_state_dir());
    testing::TempFolder root;
    const auto dir = registered_root_with_due_automations(root, 3, "2025-03-04T08:00:00.000Z");
    const auto spool = dir / kSpoolFolder;
    int done = 0;
    // Returning false stops the tick. The && counts only steps of the wanted kind: with CardStaged
    // and 3, the first two stagings make done 1 and 2 and go on, the third makes it 3 and stops.
    const TickSeam dies{[&](TickStep step) { return !(step == c.step && ++done == c.nth); }};
    ASSERT_FALSE(daemon_tick(at("2025-03-04T09:00:00Z"), dies));
    // A dead writer's temporary file is left too.
    fixture::put_file(spool / ".staged" / ".x.json.zelk-tmp.4194305.abcdef", "{");

    // Draining before the restart takes away the cards already moved in, so the next tick cannot
    // notice them in the spool and still must not write them again.
    std::vector<ProposedAction> cards = drain_spool(spool);
    ASSERT_TRUE(daemon_tick(at("2025-03-04T09:01:00Z")));
    for (auto& card : drain_spool(spool)) cards.push_back(std::move(card));
    ASSERT_TRUE(daemon_tick(at("2025-03-04T09:02:00Z")));
    for (auto& card : drain_spool(spool)) cards.push_back(std::move(card));

    std::set<std::string> occurrences;
    for (const auto& card : cards) occurrences.insert(card.source_key);
    // The count catches a card written twice, which the set would hide; the set catches a wrong
    // occurrence. The keys name 08:05, the first one missed, whether the card was made at 09:00 or
    // 09:01.
    EXPECT_EQ(cards.size(), 3u);
    EXPECT_EQ(occurrences, (std::set<std::string>{"automation#job0#2025-03-04T08:05:00.000Z",
                                                  "automation#job1#2025-03-04T08:05:00.000Z",
                                                  "automation#job2#2025-03-04T08:05:00.000Z"}));
    EXPECT_FALSE(fs::exists(spool / ".staged"));
  }
}

TEST(DaemonTick, ASpoolThatIsAFileStopsTheTickBeforeState) {
  testing::TempFolder root;
  const auto dir = registered_root_with_due_automations(root, 1, "2025-03-04T08:00:00.000Z");
  fixture::put_file(dir / kSpoolFolder, "not a folder");
  const auto before = fixture::file_text(dir / kFireStateFile);
  const auto ticked = daemon_tick(at("2025-03-04T09:00:00Z"));
  ASSERT_FALSE(ticked);
  EXPECT_FALSE(ticked.error().empty());
  // Unchanged state keeps the occurrence due, so a later tick can still card it.
  EXPECT_EQ(fixture::file_text(dir / kFireStateFile), before);
  EXPECT_FALSE(fs::exists(dir / kHeartbeatFile));
}

TEST(DaemonTick, OverlappingTicksCardAnOccurrenceOnce) {
  testing::TempFolder root;
  const auto dir = registered_root_with_due_automations(root, 1, "2025-03-04T08:00:00.000Z");
  // Holding the folder's lock as another process's tick would: both ticks start meanwhile
  // and run only after it, one after the other.
  std::vector<std::thread> ticks;
  {
    auto held = platform::lock_folder(dir);
    ASSERT_TRUE(held);
    for (int i = 0; i < 2; ++i) {
      ticks.emplace_back([] { (void)daemon_tick(at("2025-03-04T09:00:00Z")); });
    }
  }
  // Joined only after the block has released the lock; inside it, this thread would wait for ticks
  // that wait for the lock.
  for (auto& t : ticks) t.join();
  EXPECT_EQ(read_spool_cards(dir / kSpoolFolder).size(), 1u);
}

TEST(DaemonLoop, LogsItsStartTicksAtOnceAndLogsFailures) {
  testing::LogCapture log;
  int waits = 0;
  std::vector<std::chrono::milliseconds> periods;
  const DaemonLoopHooks hooks{[&](std::chrono::milliseconds period) {
                                periods.push_back(period);
                                // Break the spool between the first and second tick.
                                fs::remove_all(daemon_state_dir() / kSpoolFolder);
                                fixture::put_file(daemon_state_dir() / kSpoolFolder, "file");
                                // True asks for another tick: the first wait gives 1 < 2 and goes
                                // on, the second gives 2 < 2 and ends the loop, hence two ticks
                                // and two periods.
                                return ++waits < 2;
                              },
                              [] { return at("2025-03-04T09:00:00Z"); }};
  run_daemon_loop(hooks);
  ASSERT_EQ(periods.size(), 2u);
  EXPECT_EQ(periods[0], std::chrono::seconds(60));
  const std::string text = log.text();
  EXPECT_NE(text.find("INFO zelk_host::daemon: zelkd start version=zelkd/1"), std::string::npos)
      << text;
  EXPECT_NE(text.find("WARN zelk_host::daemon: zelkd tick failed e=Not a directory"),
            std::string::npos)
      << text;
  // The first tick ran before any wait.
  EXPECT_TRUE(read_heartbeat(daemon_state_dir() / kHeartbeatFile));
}

}  // namespace
}  // namespace zelk::automations
