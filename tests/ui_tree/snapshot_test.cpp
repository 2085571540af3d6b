// The walk's limits, the one-slot cache and the questions asked of it, over fake trees.
#include "ui_tree/snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace zelk::ui_tree {
namespace {

using Json = nlohmann::json;

// A tree described by a function from a node's path to its children's count and names.
struct FakeElement final : UiElement {
  // The trailing underscore keeps the fields apart from the role() and name() overrides that
  // return them.
  std::string role_;
  std::string name_;
  // Shared pointers make copying an element cheap: the copy refers to the same children instead of
  // cloning the subtree.
  std::vector<std::shared_ptr<FakeElement>> kids;
  std::string role() const override { return role_; }
  std::string name() const override { return name_; }
  // Hands out owned copies, as the interface asks for unique pointers while the tree itself is
  // shared. It stops at the limit, so a caller passing 3 to a node with forty children gets the
  // first three.
  std::vector<std::unique_ptr<UiElement>> children(std::size_t limit) const override {
    std::vector<std::unique_ptr<UiElement>> out;
    for (const auto& kid : kids) {
      if (out.size() >= limit) break;
      out.push_back(std::make_unique<FakeElement>(*kid));
    }
    return out;
  }
};

// Children are passed in already built, so trees are written from the inside out.
std::shared_ptr<FakeElement> node(std::string role, std::string name,
                                  std::vector<std::shared_ptr<FakeElement>> kids = {}) {
  auto made = std::make_shared<FakeElement>();
  made->role_ = std::move(role);
  made->name_ = std::move(name);
  made->kids = std::move(kids);
  return made;
}

// A window with a button, a label and an entry.
std::shared_ptr<FakeElement> probe_window(const std::string& label) {
  // The walk numbers these from 1 as frame, filler, push button, label and text, so the button at
  // index 2 is @e3 and the whole window counts five nodes.
  return node("frame", "Probe",
              {node("filler", "",
                    {node("push button", "Save As"), node("label", label), node("text", "")})});
}

// The lambda holds the root by shared pointer, which keeps the tree alive as long as the capture,
// and each call walks it afresh.
UiCapture capture_of(std::shared_ptr<FakeElement> root) {
  return [root]() -> std::expected<WalkResult, CaptureFailure> { return walk_ui_tree(*root); };
}

// A capture that fails in the way the snapshot reports to its caller: a short error code and a
// note.
const UiCapture kNoWindow = []() -> std::expected<WalkResult, CaptureFailure> {
  return std::unexpected(
      CaptureFailure{"no_foreground_window", "there is no foreground window to snapshot"});
};

TEST(UiWalk, DeepTreesStopAtDepthEight) {
  auto chain = node("leaf", "deepest");
  // Wraps the leaf in ten panels, giving depths 0 to 10. The walk keeps depths 0 to 8, which makes
  // nine nodes; the last one, panel "9", still reports the child below it.
  for (int depth = 10; depth >= 1; --depth) chain = node("panel", std::to_string(depth), {chain});
  const WalkResult walked = walk_ui_tree(*chain);
  ASSERT_EQ(walked.nodes.size(), 9u);
  EXPECT_TRUE(walked.truncated);
  EXPECT_EQ(walked.nodes.back().depth, 8u);
  EXPECT_EQ(walked.nodes.back().child_count, 1u) << "counted though not captured";
  EXPECT_EQ(walked.nodes[0].ref, "@e1");
  EXPECT_EQ(walked.nodes[8].ref, "@e9");
}

TEST(UiWalk, WideTreesStopAtTwelveHundredNodes) {
  std::vector<std::shared_ptr<FakeElement>> rows;
  // One table, forty rows and 1600 cells make 1641 elements, so the limit of 1200 cuts the walk
  // short while the depth of 2 stays well within bounds.
  for (int i = 0; i < 40; ++i) {
    std::vector<std::shared_ptr<FakeElement>> cells;
    for (int j = 0; j < 40; ++j) cells.push_back(node("cell", std::to_string(i * 40 + j)));
    rows.push_back(node("row", "", std::move(cells)));
  }
  const WalkResult walked = walk_ui_tree(*node("table", "", std::move(rows)));
  ASSERT_EQ(walked.nodes.size(), 1200u);
  EXPECT_TRUE(walked.truncated);
  EXPECT_EQ(walked.nodes.back().ref, "@e1200");
  // The root's count covers all its rows, whatever the node limit later leaves out.
  EXPECT_EQ(walked.nodes[0].child_count, 40u);

  const WalkResult small = walk_ui_tree(*probe_window("clicks: 0"));
  EXPECT_FALSE(small.truncated);
  EXPECT_EQ(small.nodes.size(), 5u);
  EXPECT_EQ(small.nodes[2].role, "push button");
  EXPECT_EQ(small.nodes[2].depth, 2u);
}

TEST(UiCache, OneSlotServesSearchAndInspectUntilTheNextCapture) {
  const Json first = snapshot_foreground_ui_tree("st-1", capture_of(probe_window("clicks: 0")));
  ASSERT_EQ(first["ok"], true);
  EXPECT_EQ(first["count"], 5);
  EXPECT_EQ(first["nodeCount"], 5);
  EXPECT_EQ(first["limits"], Json({{"maxDepth", 8}, {"maxNodes", 1200}}));
  EXPECT_EQ(first["nodes"][2], Json({{"childCount", 0},
                                     {"depth", 2},
                                     {"name", "Save As"},
                                     {"ref", "@e3"},
                                     {"role", "push button"},
                                     {"value", ""}}));

  // The state id is trimmed, and the text is trimmed and lowercased before it is sought inside the
  // names: "  SAVE " becomes "save" and finds "Save As". The filters in the answer show this
  // cleaned form, with null for a filter not given.
  const Json found = search_ui_elements(" st-1 ", "  SAVE ", std::nullopt);
  EXPECT_EQ(found["count"], 1);
  EXPECT_EQ(found["matches"][0]["ref"], "@e3");
  EXPECT_EQ(found["filters"], Json({{"role", nullptr}, {"text", "save"}}));
  EXPECT_EQ(found["stateId"], "st-1");
  // The role filter also matches a part in any letter case, so "BUTTON" finds "push button".
  EXPECT_EQ(search_ui_elements("st-1", std::nullopt, "BUTTON")["count"], 1);
  EXPECT_EQ(search_ui_elements("st-1", "", " ")["count"], 5) << "blank filters are none";
  EXPECT_EQ(inspect_ui_element("st-1", " @e3 ")["node"]["name"], "Save As");
  // A ref is trimmed but keeps its case, so "@E1" is not "@e1".
  EXPECT_EQ(inspect_ui_element("st-1", "@E1"),
            Json({{"error", "unknown_ref"},
                  {"note", "This ref is not part of the cached snapshot."},
                  {"ok", false},
                  {"ref", "@E1"},
                  {"stateId", "st-1"},
                  {"tool", "zelk_ui_inspect"}}));

  // A failed capture leaves the slot; a successful one replaces it.
  EXPECT_EQ(snapshot_foreground_ui_tree("st-2", kNoWindow),
            Json({{"error", "no_foreground_window"},
                  {"note", "there is no foreground window to snapshot"},
                  {"ok", false}}));
  EXPECT_EQ(search_ui_elements("st-1", "save", std::nullopt)["count"], 1);
  // The successful capture takes the only slot, so st-1 becomes unknown from here on, for search
  // and inspect alike.
  ASSERT_EQ(snapshot_foreground_ui_tree("st-3", capture_of(probe_window("x")))["ok"], true);
  const Json stale = search_ui_elements(" st-1", std::nullopt, std::nullopt);
  EXPECT_EQ(stale["error"], "unknown_state");
  EXPECT_EQ(stale["stateId"], " st-1") << "echoed as passed";
  EXPECT_EQ(inspect_ui_element("st-1", "@e1")["tool"], "zelk_ui_inspect");
  EXPECT_EQ(inspect_ui_element("st-3", "@e1")["ok"], true);
}

TEST(UiWait, MatchesAppearanceAndDisappearanceOrTimesOut) {
  // The label changes on the third capture.
  std::atomic<int> polls{0};
  // The first two captures show "clicks: 0" and the third "clicks: 1". The count of exactly 3
  // checked below means that polling goes on past a miss and stops at the match.
  const UiCapture changing = [&]() -> std::expected<WalkResult, CaptureFailure> {
    return walk_ui_tree(*probe_window(++polls >= 3 ? "clicks: 1" : "clicks: 0"));
  };
  const Json appeared = wait_for_ui_element(" Clicks: 1 ", false, 5000, changing);
  EXPECT_EQ(appeared["matched"], true);
  EXPECT_EQ(appeared["timedOut"], false);
  // Matching ignores the outer spaces and the capital, but the answer repeats the text as passed.
  EXPECT_EQ(appeared["text"], " Clicks: 1 ");
  EXPECT_EQ(polls.load(), 3);
  EXPECT_TRUE(appeared["stateId"].get<std::string>().starts_with("st-wait-"));

  // When waiting for something to go, having no window counts as gone. No tree was captured, so
  // the state id is empty.
  const Json gone = wait_for_ui_element("absent", true, 5000, kNoWindow);
  EXPECT_EQ(gone["matched"], true);
  EXPECT_EQ(gone["stateId"], "");

  const auto started = std::chrono::steady_clock::now();
  // Only a lower bound on the elapsed time is checked, so a slow machine cannot fail the test.
  const Json timed_out = wait_for_ui_element("never", false, 0, capture_of(probe_window("x")));
  EXPECT_EQ(timed_out["matched"], false);
  EXPECT_EQ(timed_out["timedOut"], true);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200))
      << "a time-out below 200 ms waits 200 ms";
}

}  // namespace
}  // namespace zelk::ui_tree
