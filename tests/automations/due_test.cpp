#include "automations/due.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "local_zone.h"

namespace zelk::automations {
namespace {

AutomationDefinition definition(std::string slug, const char* schedule,
                                std::string prompt = "Do it") {
  AutomationDefinition d;
  d.slug = slug;
  d.name = slug;
  d.schedule = schedule;
  d.parsed_schedule = parse_automation_schedule(schedule);
  d.prompt = std::move(prompt);
  return d;
}

const std::vector<RegisteredWorkspace> kWorkspaces = {{"/a", "wa", "t"}, {"/b", "wb", "t"}};

TEST(DueAutomations, FirstSightStartsTheClockAndAtMostOneCardPerTick) {
  const DefinitionsByRoot defs = {{"/a", {definition("sync", "every 15m")}}};
  const Instant t0 = at("2025-03-04T09:00:00.250Z");
  auto first = find_due_automations(kWorkspaces, defs, {}, t0);
  EXPECT_TRUE(first.due.empty());
  EXPECT_EQ(first.runnable_automations, 1u);
  EXPECT_EQ(first.last_fired, (LastFired{{"/a|sync", "2025-03-04T09:00:00.250Z"}}));

  auto early =
      find_due_automations(kWorkspaces, defs, first.last_fired, at("2025-03-04T09:15:00Z"));
  EXPECT_TRUE(early.due.empty());
  EXPECT_EQ(early.last_fired, first.last_fired);

  // Two hours later: one card for the first missed fire, and the grid restarts now.
  const Instant later = at("2025-03-04T11:00:00Z");
  auto due = find_due_automations(kWorkspaces, defs, first.last_fired, later);
  ASSERT_EQ(due.due.size(), 1u);
  EXPECT_EQ(due.due[0].due_at, at("2025-03-04T09:15:00.250Z"));
  EXPECT_EQ(due.due[0].workspace_id, "wa");
  EXPECT_EQ(due.last_fired.at("/a|sync"), "2025-03-04T11:00:00.000Z");
}

TEST(DueAutomations, SkipsWhatCannotRunAndKeepsItsState) {
  auto disabled = definition("off", "every 5m");
  disabled.enabled = false;
  const DefinitionsByRoot defs = {
      {"/a", {disabled, definition("bad", "sometimes"), definition("empty", "every 5m", "  \n")}},
      {"/b", {definition("same", "every 5m")}},
      {"/c", {definition("same", "every 5m")}}};
  const LastFired old = {{"/a|off", "2020-01-01T00:00:00.000Z"},
                         {"/b|same", "yesterday"},
                         {"/c|same", "2020-01-01T00:00:00.000Z"}};
  const std::vector<RegisteredWorkspace> workspaces = {
      {"/a", "wa", "t"}, {"/b", "wb", "t"}, {"/c", "wc", "t"}};
  const auto check = find_due_automations(workspaces, defs, old, at("2025-03-04T09:00:00Z"));
  EXPECT_EQ(check.runnable_automations, 2u);
  // A value that is no time keeps its automation from ever firing; the same slug under
  // another root is its own entry.
  ASSERT_EQ(check.due.size(), 1u);
  EXPECT_EQ(check.due[0].root, "/c");
  EXPECT_EQ(check.last_fired.at("/a|off"), "2020-01-01T00:00:00.000Z");
  EXPECT_EQ(check.last_fired.at("/b|same"), "yesterday");
}

TEST(DueAutomations, DailyCardAfterMissedDaysInLocalTime) {
  LocalZone berlin("Europe/Berlin");
  auto d = definition("daily-standup", "daily at 09:00", std::string(1000, 'p'));
  d.name = "Daily standup";
  // Last fired Monday 09:00:30 local; now Thursday 10:00 local.
  const LastFired fired = {{"/a|daily-standup", "2025-01-13T08:00:30.000Z"}};
  const Instant now = at("2025-01-16T09:00:00Z");
  const auto check = find_due_automations(kWorkspaces, {{"/a", {d}}}, fired, now);
  ASSERT_EQ(check.due.size(), 1u);
  EXPECT_EQ(check.due[0].due_at, at("2025-01-14T08:00:00Z"));

  const auto card = build_automation_card(check.due[0], now);
  EXPECT_EQ(card.title, "Automation due: Daily standup");
  EXPECT_EQ(card.why,
            "Scheduled daily at 09:00 \u00b7 came due at 09:00 while zelk was not watching.");
  EXPECT_EQ(card.action,
            "Approve to run it now in Agent Chat, defer to be asked again, or dismiss this "
            "occurrence.\n\n" +
                std::string(400, 'p'));
  EXPECT_EQ(card.source_key, "automation#daily-standup#2025-01-14T08:00:00.000Z");
  EXPECT_EQ(card.created_at, "2025-01-16T09:00:00.000Z");
  EXPECT_EQ(card.workspace_id, "wa");
  EXPECT_EQ(card.id.size(), 36u);
  EXPECT_FALSE(card.conversation_id);
}

TEST(DueAutomations, SlugsFromSourceKeys) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"automation#daily#2025-03-04T09:00:00.000Z", "daily"},
      {"automation#daily", "daily"},
      {"automation#daily#x#y", "daily"},
      {"automation##x", std::nullopt},
      {"automations#daily#x", std::nullopt},
      {"run#daily", std::nullopt},
      {"automation", std::nullopt},
  };
  for (const auto& [key, slug] : cases)
    EXPECT_EQ(automation_slug_from_source_key(key), slug) << key;
}

TEST(DueAutomations, DescribesTheRunText) {
  auto d = definition("daily-standup", "daily at 09:00", "Post the standup.");
  d.budget_minutes = 30;
  EXPECT_EQ(describe_automation(d, "2025-03-04T09:00:41.518Z"),
            "Post the standup.\n\n\u2014 zelk automation `daily-standup` (daily at 09:00), due "
            "2025-03-04T09:00:41.518Z, budget 30 min");
  d.parsed_schedule.reset();
  d.budget_minutes = -5;
  EXPECT_EQ(describe_automation(d, std::nullopt),
            "Post the standup.\n\n\u2014 zelk automation `daily-standup`, budget -5 min");
}

// Fresh for under three minutes after its tick; ahead of now only by a few seconds and while
// its writer runs, so a heartbeat from the future never keeps the host from ticking.
TEST(DueAutomations, HeartbeatIsFreshForUnderThreeMinutesAndBarelyAhead) {
  const Instant now = at("2025-03-04T09:03:00Z");
  const std::uint32_t alive = static_cast<std::uint32_t>(::getpid());
  // Above the kernel's largest process id: never a running process.
  const std::uint32_t dead = 4'194'305;
  const struct {
    const char* when;
    std::uint32_t pid;
    bool fresh;
  } cases[] = {
      {"2025-03-04T09:00:00.100Z", alive, true},
      {"2025-03-04T09:00:00.100Z", dead, true},  // a daemon just stopped: fresh until it ages
      {"2025-03-04T09:00:00.000Z", alive, false},
      {"2025-03-04T10:00:30+01:00", alive, true},
      {"2025-03-04T09:03:00Z", dead, true},
      {"2025-03-04T09:03:10Z", alive, true},
      {"2025-03-04T09:03:10Z", dead, false},
      {"2025-03-04T09:03:10Z", 0, false},
      {"2025-03-04T09:03:10.001Z", alive, false},
      {"2030-01-01T00:00:00Z", alive, false},
      {"2030-01-01T00:00:00Z", dead, false},
      {"not a time", alive, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_heartbeat_fresh(Heartbeat{c.pid, "zelkd/1", c.when, 0, 0}, now), c.fresh)
        << c.when << " pid " << c.pid;
  }
}

// A last fire dated ahead of now does not hold the automation back until that time: it
// counts as a fire now, is stored as now, and the schedule runs on from there.
TEST(DueAutomations, ALastFireInTheFutureCountsAsNow) {
  const DefinitionsByRoot defs = {{"/a", {definition("sync", "every 15m")}}};
  const Instant now = at("2025-03-04T09:00:00Z");
  const auto check =
      find_due_automations(kWorkspaces, defs, {{"/a|sync", "2031-01-01T00:00:00.000Z"}}, now);
  EXPECT_TRUE(check.due.empty());
  EXPECT_EQ(check.last_fired.at("/a|sync"), "2025-03-04T09:00:00.000Z");
  const auto later =
      find_due_automations(kWorkspaces, defs, check.last_fired, at("2025-03-04T09:15:00Z"));
  ASSERT_EQ(later.due.size(), 1u);
  EXPECT_EQ(later.due[0].due_at, at("2025-03-04T09:15:00Z"));
}

}  // namespace
}  // namespace zelk::automations
