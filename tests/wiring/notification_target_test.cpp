/*
 * Checks how a notification's target text, made of segments split by "|", becomes a descriptor
 * with a kind and one field per sort of segment. Text without a known prefix may still count as a
 * file path.
 */
#include "wiring/notification_target.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::wiring {
namespace {

using Json = nlohmann::json;

// kind, then workspace, path, pane, task, surface (null when absent).
Json target(const char* kind, Json workspace, Json path, Json pane, Json task, Json surface,
            const char* raw) {
  // All keys are present in each descriptor, with null for what the text did not name.
  return {{"kind", kind}, {"workspace", workspace}, {"path", path}, {"pane", pane},
          {"task", task}, {"surface", surface},     {"raw", raw}};
}

TEST(NotificationTarget, SegmentsFillTheDescriptor) {
  // Blank text is "unknown", but a lone "|" is "composite". "workspace:" gives an empty name, not
  // null. A repeated segment overwrites the earlier one, so t2 replaces t1. "notes.md" has no
  // slash and is not taken as a path.
  const Json null;
  const struct {
    const char* text;
    Json expected;
  } cases[] = {
      {"", target("unknown", null, null, null, null, null, "")},
      {"  ", target("unknown", null, null, null, null, null, "")},
      {"workspace:abc | pane:p1",
       target("workspace", "abc", null, "p1", null, null, "workspace:abc | pane:p1")},
      {"pane:p1", target("composite", null, null, "p1", null, null, "pane:p1")},
      {"C:\\src\\main.rs",
       target("file", null, "C:\\src\\main.rs", null, null, null, "C:\\src\\main.rs")},
      {"/home/u/a.txt", target("file", null, "/home/u/a.txt", null, null, null, "/home/u/a.txt")},
      {"notes.md", target("composite", null, null, null, null, null, "notes.md")},
      {"workspace:", target("workspace", "", null, null, null, null, "workspace:")},
      {"  |  ", target("composite", null, null, null, null, null, "|")},
      {"task:t1|surface:s1|file:/a|task:t2",
       target("task", null, "/a", null, "t2", "s1", "task:t1|surface:s1|file:/a|task:t2")},
      {"x", target("composite", null, null, null, null, null, "x")},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_notification_target(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace zelk::wiring
