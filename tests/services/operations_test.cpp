/*
 * Checks the record kept of background operations and the event bus's history. An operation
 * starts, gathers log lines and ends once, by a cancel or a finish; whichever comes first stands,
 * and the entry is then read back as a struct or as JSON. The tests play the part of the work
 * themselves, through the id and token that start returns. Each test builds its own registry or
 * bus, so none depends on another.
 */
#include "services/operations.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/events.h"

namespace zelk::services {
namespace {

TEST(OperationRegistry, UnknownIdsAreNotFound) {
  OperationRegistry registry;
  EXPECT_TRUE(registry.list().empty());
  EXPECT_FALSE(registry.get("x"));
  EXPECT_EQ(registry.cancel("x").error(), "operation not found: x");
}

TEST(OperationRegistry, CancelSignalsTheWorkOnceAndEndsTheEntry) {
  OperationRegistry registry;
  const StartedOperation op = registry.start("index");
  registry.append_log(op.id, "step 1");

  auto running = registry.get(op.id);
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->cancelable);
  nlohmann::json j = operation_json(*running);
  EXPECT_EQ(j["status"], "running");
  EXPECT_TRUE(j["finished_at"].is_null());
  EXPECT_TRUE(j["error"].is_null());
  EXPECT_EQ(j["log"], nlohmann::json::array({"step 1"}));
  EXPECT_EQ(j["kind"], "index");
  EXPECT_EQ(j["id"], op.id);
  EXPECT_TRUE(j["started_at"].get<std::string>().ends_with("+00:00"));
  // Seven keys are read above and cancelable is the eighth, so an extra field in the JSON fails
  // here.
  EXPECT_EQ(j.size(), 8u);

  std::string upper = op.id;
  // Ids match by exact case, which this shows only if the id holds a letter. The inner cast is
  // needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(registry.get(upper));

  ASSERT_TRUE(registry.cancel(op.id));
  EXPECT_TRUE(op.token.cancelled());
  // The earlier JSON is a separate value, so the entry is fetched and converted again to see the
  // cancel.
  j = operation_json(*registry.get(op.id));
  EXPECT_EQ(j["status"], "cancelled");
  EXPECT_EQ(j["cancelable"], false);
  EXPECT_TRUE(j["finished_at"].is_string());
  EXPECT_EQ(registry.cancel(op.id).error(), "operation not running: " + op.id);

  // The work reporting its own end afterwards does not undo the cancel.
  registry.finish(op.id, OperationStatus::Completed);
  EXPECT_EQ(registry.get(op.id)->status, OperationStatus::Cancelled);
}

// The work's cancellation callback runs while the cancel is under way; it may report its
// end to the registry and read it, which deadlocks if the cancel still holds its lock.
TEST(OperationRegistry, CancelCallbacksMayUseTheRegistry) {
  OperationRegistry registry;
  const StartedOperation op = registry.start("index");
  std::optional<Operation> seen;
  const auto registered = op.token.on_cancel([&] {
    registry.append_log(op.id, "stopping");
    registry.finish(op.id, OperationStatus::Failed, "late");
    seen = registry.get(op.id);
  });
  ASSERT_TRUE(registry.cancel(op.id));
  ASSERT_TRUE(seen);
  // The entry was already marked cancelled when the callback ran, so the late finish changed
  // neither status nor error, though the log still took its line.
  EXPECT_EQ(seen->status, OperationStatus::Cancelled);
  EXPECT_EQ(seen->log, std::vector<std::string>{"stopping"});
  EXPECT_FALSE(seen->error);
}

TEST(OperationRegistry, FinishedWorkIsListedWithItsError) {
  OperationRegistry registry;
  const auto a = registry.start("a");
  const auto b = registry.start("b");
  registry.finish(b.id, OperationStatus::TimedOut, "too slow");
  ASSERT_EQ(registry.list().size(), 2u);
  auto j = operation_json(*registry.get(b.id));
  EXPECT_EQ(j["status"], "timed_out");
  EXPECT_EQ(j["error"], "too slow");
  EXPECT_EQ(registry.cancel(b.id).error(), "operation not running: " + b.id);
  EXPECT_TRUE(registry.get(a.id)->cancelable);
}

TEST(EventBus, KeepsTheLast100AndBroadcastsToSubscribers) {
  EventBus bus;
  bus.publish(CoreEvent::workspace_selected("workspace:unheard"));  // no subscriber: no harm
  auto rx = bus.subscribe();
  // The unheard event and these 100 make 101, one more than the history holds, so the oldest drops
  // out and handles 2 to 101 remain.
  for (int i = 2; i <= 101; ++i) bus.publish(CoreEvent::workspace_selected(std::to_string(i)));
  const auto history = bus.history();
  ASSERT_EQ(history.size(), 100u);
  EXPECT_EQ(history.front().handle, "2");
  EXPECT_EQ(history.back().handle, "101");

  auto first = rx.recv();
  ASSERT_TRUE(std::holds_alternative<CoreEvent>(first));
  EXPECT_EQ(std::get<CoreEvent>(first).handle, "2");
}

}  // namespace
}  // namespace zelk::services
