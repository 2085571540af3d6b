/*
 * Checks the split tree's layout, directional focus, pane moves, normalization, queries and
 * direction parsing, with panes referred to by short text names. Layouts come from small builders.
 * `named` turns a text into the id handed to the code under test, and `name_of` or `shape` turns
 * results back into text to compare. Focus and move checks are table driven: each row feeds one
 * parameterized test, so a new case is normally a new row plus, for focus, a layout known to
 * `layout_named`. The remaining tests build their trees inline and, where a function edits its
 * arguments, check the edited tree afterwards.
 */
#include "workspace/split_tree.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

#include "workspace/layouts.h"

namespace zelk::workspace {
namespace {

using namespace testing;

// ---- Directional focus over hand-drawn layouts ----

struct FocusCase {
  // Must match one of the names in `layout_named` exactly; any other text fails the test.
  std::string layout;
  // May also name a container or a pane absent from the layout; both expect no result.
  std::string from;
  FocusDirection direction;
  std::string expected;  // "" for none
};

// Builds a fresh workspace per call, so a test may change it freely. Entries in the outer list are
// roots stacked top to bottom; H places children left to right, V top to bottom, and a trailing
// number is the share of the first child.
Workspace layout_named(const std::string& name) {
  if (name == "single") return layout({leaf("a")});
  if (name == "side by side") return layout({H("root", {leaf("a"), leaf("b")})});
  // a | t
  //   | b
  if (name == "left beside stacked") {
    return layout({H("root", {leaf("a"), V("col", {leaf("t"), leaf("b")})})});
  }
  if (name == "two roots") return layout({leaf("a"), leaf("b")});
  if (name == "three roots") return layout({leaf("a"), leaf("b"), leaf("c")});
  // The columns span 0 to 0.3, 0.3 to 0.65 and 0.65 to 1, so from a the left edge of b touches
  // while that of c lies 0.35 away.
  if (name == "three columns") return layout({H("root", {leaf("a"), leaf("b"), leaf("c")}, 0.3)});
  // a | c      left column split at 0.5, right column at 0.3
  // --+ c
  // b | d
  if (name == "uneven columns") {
    return layout(
        {H("root", {V("l", {leaf("a"), leaf("b")}), V("r", {leaf("c"), leaf("d")}, 0.3)})});
  }
  if (name == "grid") {
    return layout(
        {V("root", {H("top", {leaf("tl"), leaf("tr")}), H("bot", {leaf("bl"), leaf("br")})})});
  }
  // a | b
  // -----   (two roots: the split row on top, c below)
  //   c
  if (name == "split above root") return layout({H("top", {leaf("a"), leaf("b")}), leaf("c")});
  if (name == "no direction") {
    Workspace w = layout({H("root", {leaf("a"), leaf("b")})});
    w.panes[0].split_direction.reset();  // laid out like Horizontal
    return w;
  }
  // Records the failure without leaving the function, which still has to return a workspace.
  ADD_FAILURE() << "unknown layout " << name;
  return {};
}

const char* direction_name(FocusDirection d) {
  switch (d) {
    case FocusDirection::Up:
      return "Up";
    case FocusDirection::Down:
      return "Down";
    case FocusDirection::Left:
      return "Left";
    case FocusDirection::Right:
      return "Right";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FocusCase. These cases have no name generator and are numbered, which makes this text the way to
// recognise a failing one.
void PrintTo(const FocusCase& c, std::ostream* os) {
  *os << c.layout << ": " << direction_name(c.direction) << " from " << c.from;
}

class DirectionalFocus : public ::testing::TestWithParam<FocusCase> {};

TEST_P(DirectionalFocus, FindsTheExpectedNeighbour) {
  const FocusCase& c = GetParam();
  Workspace w = layout_named(c.layout);
  auto found = nearest_pane_in_direction(w, named(c.from), c.direction);
  EXPECT_EQ(found ? name_of(*found) : "", c.expected);
}

using D = FocusDirection;
// Candidates are ranked by distance of the facing edge, then overlap, then tree order. In "uneven
// columns", a covers heights 0 to 0.5, c 0 to 0.3 and d 0.3 to 1: a shares 0.3 with c and 0.2 with
// d, so Right gives c. b covers 0.5 to 1 and shares nothing with c, so it gives d.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DirectionalFocus,
    ::testing::Values(
        FocusCase{"single", "a", D::Up, ""}, FocusCase{"single", "a", D::Down, ""},
        FocusCase{"single", "a", D::Left, ""}, FocusCase{"single", "a", D::Right, ""},
        FocusCase{"side by side", "a", D::Right, "b"}, FocusCase{"side by side", "b", D::Left, "a"},
        FocusCase{"side by side", "a", D::Up, ""}, FocusCase{"side by side", "b", D::Up, ""},
        FocusCase{"side by side", "a", D::Left, ""},
        // Both right-hand leaves touch a and overlap it by half: the tie goes to the first
        // in tree order.
        FocusCase{"left beside stacked", "a", D::Right, "t"},
        FocusCase{"left beside stacked", "b", D::Left, "a"},
        FocusCase{"left beside stacked", "t", D::Down, "b"},
        FocusCase{"left beside stacked", "b", D::Up, "t"},
        FocusCase{"left beside stacked", "t", D::Right, ""},
        FocusCase{"two roots", "a", D::Down, "b"}, FocusCase{"two roots", "b", D::Up, "a"},
        FocusCase{"two roots", "a", D::Right, ""}, FocusCase{"two roots", "b", D::Left, ""},
        // The nearest facing edge wins over a farther one.
        FocusCase{"three roots", "a", D::Down, "b"}, FocusCase{"three roots", "c", D::Up, "b"},
        FocusCase{"three columns", "a", D::Right, "b"},
        FocusCase{"three columns", "c", D::Left, "b"},
        FocusCase{"three columns", "b", D::Right, "c"},
        // Larger overlap wins among touching candidates.
        FocusCase{"uneven columns", "a", D::Right, "c"},
        FocusCase{"uneven columns", "b", D::Right, "d"},
        FocusCase{"uneven columns", "d", D::Left, "b"},
        FocusCase{"uneven columns", "c", D::Left, "a"},
        // A touching pane that overlaps beats a touching pane diagonally across.
        FocusCase{"grid", "br", D::Up, "tr"}, FocusCase{"grid", "bl", D::Up, "tl"},
        FocusCase{"grid", "bl", D::Right, "br"}, FocusCase{"grid", "tr", D::Down, "br"},
        FocusCase{"grid", "tr", D::Right, ""}, FocusCase{"split above root", "c", D::Up, "a"},
        FocusCase{"split above root", "b", D::Down, "c"},
        FocusCase{"split above root", "a", D::Down, "c"},
        FocusCase{"no direction", "a", D::Right, "b"},
        // Containers and strangers are no start pane.
        FocusCase{"left beside stacked", "col", D::Left, ""},
        FocusCase{"left beside stacked", "stranger", D::Left, ""}));

// The first child gets the ratio and the others split the rest evenly: with 0.3 and three
// children, (1 - 0.3) / 2 = 0.35 each.
TEST(LayoutRects, SharesFollowTheClampedRatioAndRootsStack) {
  auto rects = layout_pane_rects({H("root", {leaf("a"), leaf("b"), leaf("c")}, 0.3)});
  // Fatal on purpose, since the lines below index three elements.
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_DOUBLE_EQ(rects[0].rect.width, 0.3);
  EXPECT_DOUBLE_EQ(rects[1].rect.x, 0.3);
  EXPECT_DOUBLE_EQ(rects[1].rect.width, 0.35);
  EXPECT_DOUBLE_EQ(rects[2].rect.x, 0.65);
  EXPECT_DOUBLE_EQ(rects[2].rect.width, 0.35);

  // Each pair is a requested ratio and the share expected after clamping to 0.1 and 0.9. The
  // second child must start where the first ends.
  for (auto [ratio, first] : {std::pair{0.95, 0.9}, {0.02, 0.1}}) {
    auto r = layout_pane_rects({V("root", {leaf("a"), leaf("b")}, ratio)});
    EXPECT_DOUBLE_EQ(r[0].rect.height, first) << ratio;
    EXPECT_DOUBLE_EQ(r[1].rect.y, first) << ratio;
  }

  // A single child takes the whole rectangle whatever the ratio.
  auto single = layout_pane_rects({V("root", {leaf("a")}, 0.2)});
  EXPECT_DOUBLE_EQ(single[0].rect.height, 1.0);

  // Roots ignore split ratios: four of them each take a quarter of the height and the full width,
  // in vector order.
  auto roots = layout_pane_rects({leaf("a"), leaf("b"), leaf("c"), leaf("d")});
  for (std::size_t i = 0; i < roots.size(); ++i) {
    EXPECT_DOUBLE_EQ(roots[i].rect.y, static_cast<double>(i) * 0.25);
    EXPECT_DOUBLE_EQ(roots[i].rect.height, 0.25);
    EXPECT_DOUBLE_EQ(roots[i].rect.width, 1.0);
  }
}

TEST(LayoutRects, TwelveEqualizedChildrenStillGiveTheFirstATenth) {
  std::vector<Pane> kids;
  for (int i = 0; i < 12; ++i) kids.push_back(leaf("k" + std::to_string(i)));
  Workspace w = layout({H("root", kids)});
  equalize_panes_in(w);
  // The stored ratio is the exact 1/12, about 0.083. Clamping happens only when rectangles are
  // computed, which raises the first share to 0.1 and leaves 0.9 for the other eleven.
  EXPECT_DOUBLE_EQ(w.panes[0].split_ratio, 1.0 / 12);
  auto rects = layout_pane_rects(w.panes);
  EXPECT_DOUBLE_EQ(rects[0].rect.width, 0.1);
  for (std::size_t i = 1; i < rects.size(); ++i) {
    EXPECT_NEAR(rects[i].rect.width, 0.9 / 11, 1e-12);
  }
}

// ---- Moving panes ----

struct MoveCase {
  // Also the source of the generated test name, so it must remain unique once punctuation and
  // spaces become underscores.
  std::string name;
  std::string pane;
  std::string target;
  // One field serves both outcomes; a move that succeeds or fails unexpectedly still fails the
  // test, because its text differs.
  std::string expected;  // the shape afterwards, or the error text
};

void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.name;
}

class MovePane : public ::testing::TestWithParam<MoveCase> {};

// root: a | col(b over c) | row(d e)
Workspace move_layout() {
  return layout(
      {H("root", {leaf("a"), V("col", {leaf("b"), leaf("c")}), H("row", {leaf("d"), leaf("e")})})},
      "a");
}

TEST_P(MovePane, MovesOrRefusesAndLeavesTheTreeAlone) {
  const MoveCase& c = GetParam();
  Workspace w = move_layout();
  // A full copy, so a refused move can be shown to have changed nothing at all.
  const Workspace before = w;
  auto r = move_pane_in(w, named(c.pane), named(c.target));
  if (r) {
    EXPECT_EQ(shape(w.panes), c.expected);
  } else {
    EXPECT_EQ(r.error().to_string(), c.expected);
    EXPECT_EQ(w, before);
  }
}

// A moved pane is appended as the last child of the target. Moving b to row leaves col with only
// c, so c takes the place of col. Moving b to col itself keeps col, although it holds a single
// child between removal and append. The row "itself" also fixes the order of checks: a is a leaf
// too, yet the self-move error is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, MovePane,
    ::testing::Values(
        MoveCase{"itself", "a", "a", "Internal error: Cannot move a pane into itself"},
        MoveCase{"unknown pane", "zz", "row", "Pane not found: " + named("zz").to_string()},
        MoveCase{"unknown target", "a", "zz", "Pane not found: " + named("zz").to_string()},
        MoveCase{"leaf target", "a", "b", "Layout error: Move target must be a split container"},
        MoveCase{"into descendant", "root", "col",
                 "Layout error: Cannot move a pane into one of its descendants"},
        MoveCase{"own parent goes last", "b", "col", "root:H[a,col:V[c,b],row:H[d,e]]"},
        MoveCase{"leaves one child behind", "b", "row", "root:H[a,c,row:H[d,e,b]]"},
        MoveCase{"leaf into container", "a", "col", "root:H[col:V[b,c,a],row:H[d,e]]"},
        MoveCase{"container into container", "col", "row", "root:H[a,row:H[d,e,col:V[b,c]]]"}),
    [](const auto& info) {
      std::string n = info.param.name;
      // Test names may hold only letters, digits and underscores. The cast matters because
      // `std::isalnum` is undefined for negative char values.
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST(MovePaneTarget, RemovedByNormalizationIsRefused) {
  // "solo" is a container with one child, as a snapshot may hold; taking a out of root
  // makes the normalization replace solo by b.
  Workspace w = layout({H("root", {leaf("a"), V("solo", {leaf("b")}), leaf("c")})}, "a");
  const Workspace before = w;
  auto r = move_pane_in(w, named("a"), named("solo"));
  // Must stop here on success, since reading the error of a successful result is not valid.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Layout error: Move target would be removed by tree normalization");
  EXPECT_EQ(w, before);
}

// ---- Tree functions ----

TEST(NormalizePaneTree, CollapsesSingleChildContainersAndFollowsTheActivePane) {
  // outer(one child: inner(one child: x)) collapses all the way down to x.
  std::vector<Pane> panes = {V("outer", {H("inner", {leaf("x")})}), leaf("y")};
  panes[1].split_direction = SplitDirection::Vertical;  // a stray direction on a leaf
  // Starts on a container that is about to vanish, so the id has to follow two collapses, outer to
  // inner to x.
  std::optional<Uuid> active = named("outer");
  normalize_pane_tree(panes, active);
  EXPECT_EQ(shape(panes), "x,y");
  EXPECT_EQ(active, named("x"));
  EXPECT_FALSE(panes[1].split_direction);

  // A container without direction gets Horizontal.
  std::vector<Pane> undirected = {H("root", {leaf("a"), leaf("b")})};
  undirected[0].split_direction.reset();
  // With no active pane, normalization must not pick one.
  std::optional<Uuid> none;
  normalize_pane_tree(undirected, none);
  EXPECT_EQ(undirected[0].split_direction, SplitDirection::Horizontal);
  EXPECT_FALSE(none);
}

// The read-only queries come first because `remove_pane` at the end edits the tree they rely on.
TEST(TreeQueries, WalkInTreeOrder) {
  std::vector<Pane> panes = {H("root", {leaf("a"), V("col", {leaf("b"), leaf("c")})}), leaf("d")};
  std::vector<std::string> leaves, all;
  for (auto& id : collect_leaf_ids(panes)) leaves.push_back(name_of(id));
  for (auto& id : collect_pane_ids(panes)) all.push_back(name_of(id));
  EXPECT_EQ(leaves, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(all, (std::vector<std::string>{"root", "a", "col", "b", "c", "d"}));
  auto counts = count_panes_and_surfaces(panes);
  // Containers count as panes but carry no surface: root, col and four leaves make 6 panes, the
  // leaves alone 4 surfaces.
  EXPECT_EQ(counts.panes, 6u);
  EXPECT_EQ(counts.surfaces, 4u);
  EXPECT_EQ(pane_tree_depth(panes), 3u);
  EXPECT_EQ(first_leaf_id(panes[0].children[1]), named("b"));
  // Compares addresses: the result must point into the tree itself, not at a copy.
  EXPECT_EQ(find_surface(panes, named("s-c")), &panes[0].children[1].children[1].surfaces[0]);

  // The result is two-level: empty outside means the pane is unknown, empty inside means it is a
  // root.
  auto parent = find_parent_id(panes, named("c"));
  ASSERT_TRUE(parent);
  EXPECT_EQ(*parent, named("col"));
  auto root_parent = find_parent_id(panes, named("d"));
  ASSERT_TRUE(root_parent);
  EXPECT_FALSE(*root_parent);
  EXPECT_FALSE(find_parent_id(panes, named("zz")));

  EXPECT_TRUE(is_descendant(panes[0], named("c")));
  // A pane counts as its own descendant.
  EXPECT_TRUE(is_descendant(panes[0], named("root")));
  EXPECT_FALSE(is_descendant(panes[0].children[1], named("a")));

  // Hands back the whole subtree and does not normalize, so root stays a container with one child.
  auto taken = remove_pane(panes, named("col"));
  ASSERT_TRUE(taken);
  EXPECT_EQ(shape({*taken}), "col:V[b,c]");
  EXPECT_EQ(shape(panes), "root:H[a],d");
}

TEST(ParseFocusDirection, FoldsAsciiCaseAndNamesTheTextAsSent) {
  EXPECT_EQ(parse_focus_direction("up"), FocusDirection::Up);
  EXPECT_EQ(parse_focus_direction("DOWN"), FocusDirection::Down);
  EXPECT_EQ(parse_focus_direction("Left"), FocusDirection::Left);
  EXPECT_EQ(parse_focus_direction("rIGHT"), FocusDirection::Right);
  // Neither trimming nor prefix matching is done, and letters outside ASCII are not folded. The
  // message must repeat the input unchanged.
  for (std::string_view bad : {"", "north", " up", "upp", "\xC3\x9Cp"}) {
    auto r = parse_focus_direction(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "unsupported focus direction: " + std::string(bad));
  }
}

}  // namespace
}  // namespace zelk::workspace
