#include "session/layout_tree.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::session {
namespace {

using nlohmann::json;

// A container pane with two leaves of one surface each; the second leaf's terminal has
// output, the first one's has none.
const json kWorkspace = json::parse(R"({
  "id": "w", "name": "w",
  "panes": [{
    "id": "root", "label": "Root", "split_direction": "Horizontal", "split_ratio": 0.5,
    "maximized": false, "surfaces": [],
    "children": [
      {"id": "a", "label": "A", "surfaces": [{"id": "s1", "terminal": {"scrollback_base64": ""}}],
       "children": []},
      {"id": "b", "surfaces": [{"id": "s2", "terminal": {"scrollback_base64": "aGVsbG8=",
                                                        "scrollback_truncated": true}}]}
    ]
  }]
})");

json envelope(const json& workspace) {
  return json{{"schema", "zelk.workspace"}, {"schema_version", 1}, {"workspace", workspace}};
}

TEST(LayoutTree, SplitStructureAndCountsOfEnvelopeAndBareRecordAgree) {
  for (const json& value : {kWorkspace, envelope(kWorkspace)}) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(count_snapshot_panes_and_surfaces(value), (PaneSurfaceCounts{3, 2}));
    const json tree = build_split_tree_json(value);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0]["id"], "root");
    EXPECT_EQ(tree[0]["split_direction"], "Horizontal");
    EXPECT_EQ(tree[0]["surface_count"], 0);
    ASSERT_EQ(tree[0]["children"].size(), 2u);
    // A leaf without `children` or `label` gives an empty list and null.
    EXPECT_EQ(tree[0]["children"][1],
              json::parse(R"({"children": [], "id": "b", "label": null, "maximized": null,
                              "split_direction": null, "split_ratio": null, "surface_count": 1})"));
  }
  EXPECT_EQ(build_layout_tree_json(json(7)),
            json::parse(R"({"children": [], "id": null, "label": null, "maximized": null,
                            "split_direction": null, "split_ratio": null, "surface_count": 0})"));
}

TEST(LayoutTree, ValuesWithoutPanesCountNothing) {
  const json placeholder = json::parse(R"({"panes": [], "surfaces": []})");
  const json raw = json{{"raw", "not json"}};
  // A `workspace` whose panes are no list hides the value's own panes from the counts.
  const json odd = json::parse(R"({"workspace": {"panes": 3}, "panes": [{"surfaces": [1]}]})");
  for (const json& value : {placeholder, raw, odd, json(nullptr)}) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(count_snapshot_panes_and_surfaces(value), (PaneSurfaceCounts{0, 0}));
    EXPECT_EQ(build_split_tree_json(value), json::array());
  }
  EXPECT_EQ(strip_snapshot_scrollback(placeholder), placeholder);
  EXPECT_EQ(strip_snapshot_scrollback(raw), std::nullopt);
  // ...while the strip falls back to them.
  EXPECT_EQ(strip_snapshot_scrollback(odd), odd);
}

TEST(LayoutTree, StripEmptiesOnlyTerminalsThatHadOutput) {
  for (const json& value : {kWorkspace, envelope(kWorkspace)}) {
    auto stripped = strip_snapshot_scrollback(value);
    ASSERT_TRUE(stripped);
    const json& panes =
        value.contains("workspace") ? (*stripped)["workspace"]["panes"] : (*stripped)["panes"];
    EXPECT_EQ(panes[0]["children"][0]["surfaces"][0]["terminal"],
              json::parse(R"({"scrollback_base64": ""})"));
    EXPECT_EQ(panes[0]["children"][1]["surfaces"][0]["terminal"],
              json::parse(R"({"scrollback_base64": "", "scrollback_stripped": true,
                              "scrollback_truncated": true})"));
  }
  // The value given is left as it was.
  EXPECT_EQ(kWorkspace["panes"][0]["children"][1]["surfaces"][0]["terminal"]["scrollback_base64"],
            "aGVsbG8=");
}

}  // namespace
}  // namespace zelk::session
