/*
 * Checks saving and loading of whole workspaces: the envelope and its limits, the validation
 * rules, the repairs made on load, and the base64 used for scrollback. A workspace is built from
 * small layout helpers, damaged in one chosen way, then passed to the validator, the writer or the
 * reader. The writer refuses what validation refuses, so tests that need a broken snapshot build
 * its text with envelope_of or workspace_value, which skip that check. The reader works in a fixed
 * order that the tests rely on: size, parsing, choice of envelope or bare workspace, repair, and
 * validation last.
 */
#include "workspace/snapshot.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "workspace/layouts.h"
#include "workspace/record_codec.h"

namespace zelk::workspace {
namespace {

using namespace testing;
using Json = nlohmann::json;

// The result is dereferenced without a check, so the text must be valid JSON; the callers here
// pass text that the record writer produced.
Json to_value(const std::string& text) {
  return *parse_json_value(text);
}

// Builds an envelope without the snapshot writer, so it can carry workspaces that the writer would
// refuse. The schema and version are parameters so that a case can falsify one of them. Keys are
// dumped in sorted order, with created_at first, which also shows that the reader does not depend
// on the writer's order.
std::string envelope_of(const Json& workspace, const Json& schema = "zelk.workspace",
                        const Json& version = 1) {
  Json e = {{"schema", schema},
            {"schema_version", version},
            {"created_at", "2026-03-01T08:15:00Z"},
            {"workspace", workspace}};
  return e.dump();
}

Json workspace_value(const Workspace& w) {
  return to_value(to_json_text(w));
}

// Gives a marker text on success, so that an unexpected success shows up as a plain mismatch
// instead of a call to error() on a result that holds a value.
std::string error_of(const std::expected<Workspace, std::string>& r) {
  return r ? std::string("<read fine>") : r.error();
}

// ---- The writer ----

TEST(SnapshotWriter, WritesTheEnvelopeCompactAndInOrder) {
  Workspace w = layout({H("root", {leaf("a"), leaf("b")})}, "a");
  const TimePoint before = text::now_utc();
  auto text = write_workspace_snapshot_json(w);
  ASSERT_TRUE(text) << text.error();
  const std::string head = R"({"schema":"zelk.workspace","schema_version":1,"created_at":")";
  ASSERT_EQ(text->rfind(head, 0), 0u);
  // The time stamp differs on every run, so it is cut out between the head and the next quote. The
  // text on both sides of it is still compared exactly.
  const std::size_t stamp_end = text->find('"', head.size());
  const std::string stamp = text->substr(head.size(), stamp_end - head.size());
  EXPECT_EQ(stamp.back(), 'Z');
  // One second of slack allows for a stamp that lies slightly before the clock reading taken
  // above.
  EXPECT_GE(*text::parse_rfc3339(stamp), before - std::chrono::seconds(1));
  EXPECT_EQ(text->substr(stamp_end), "\",\"workspace\":" + to_json_text(w) + "}");

  auto back = read_workspace_snapshot_json(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, w);
}

TEST(SnapshotWriter, RefusesTextsOverTheByteLimit) {
  Workspace w = layout({leaf("a")});
  Surface& s = w.panes[0].surfaces[0];
  s.surface_type = SurfaceType::Terminal;
  s.terminal = default_terminal_surface_state();
  // Base64 turns 3 bytes into 4 characters, so 4194304 / 4 * 3 = 3145728 bytes become exactly
  // 4194304 characters. The scrollback alone fills the limit, and the JSON around it pushes the
  // text over.
  s.terminal->scrollback_base64 = encode_base64(std::string(kSnapshotByteLimit / 4 * 3, 'x'));
  auto text = write_workspace_snapshot_json(w);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "workspace snapshot exceeds 4194304 byte limit");
}

// ---- Validation: one case per rule, in the order the rules are applied ----

struct ValidationCase {
  // Also becomes part of the test name once other characters are replaced, so names must still
  // differ after that replacement.
  std::string name;
  // Applied to a fresh valid_base() in each case, so one edit cannot affect another.
  std::function<void(Workspace&)> edit;
  std::string expected;  // "" when valid
};

Workspace valid_base() {
  // Six panes: root holds the leaf a and the container col, col holds b and c, and d is a second
  // root. The edits refer to these names, so renaming or removing one breaks the cases that look
  // it up.
  return layout({H("root", {leaf("a"), V("col", {leaf("b"), leaf("c")})}), leaf("d")}, "b");
}

void PrintTo(const ValidationCase& c, std::ostream* os) {
  *os << c.name;
}

class Validation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(Validation, AppliesTheRule) {
  Workspace w = valid_base();
  GetParam().edit(w);
  auto r = validate_workspace(w);
  EXPECT_EQ(r ? "" : r.error(), GetParam().expected);
  // An expected text means that the workspace is invalid, and only then is there a refusal by the
  // writer to compare.
  if (!GetParam().expected.empty()) {
    // The writer refuses with the same text.
    auto text = write_workspace_snapshot_json(w);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), GetParam().expected);
  }
}

// The lookup result is dereferenced unchecked, so the name must exist in the tree at that moment.
// An edit that changes a pane's id has to make its other lookups of that pane first.
Pane& pane_named(Workspace& w, std::string_view n) {
  return *find_pane(w.panes, named(n));
}
// named() gives the same id for the same name each time, which lets these texts be formed apart
// from the workspace under test.
const std::string kA = named("a").to_string();
const std::string kCol = named("col").to_string();
const std::string kRoot = named("root").to_string();

// Validation reports a single fault, the first one in rule order, so an edit should break one
// rule, or several when the order itself is being tested. The blank name mixes a space, a tab and
// the ideographic space U+3000, so trimming ASCII white space alone would not find it blank.
INSTANTIATE_TEST_SUITE_P(
    Rules, Validation,
    ::testing::Values(
        ValidationCase{"valid", [](Workspace&) {}, ""},
        ValidationCase{"no panes, no active",
                       [](Workspace& w) {
                         w.panes.clear();
                         // Clearing the panes alone is not enough: an active pane that points
                         // nowhere is a fault of its own, as the "active without panes" case
                         // shows.
                         w.active_pane.reset();
                       },
                       ""},
        ValidationCase{"ratio bounds pass",
                       [](Workspace& w) {
                         // Both ends of the range from 0 to 1 are allowed.
                         pane_named(w, "a").split_ratio = 0.0;
                         pane_named(w, "b").split_ratio = 1.0;
                       },
                       ""},
        ValidationCase{"blank name", [](Workspace& w) { w.name = " \t\xE3\x80\x80 "; },
                       "workspace name cannot be empty"},
        ValidationCase{"too many panes before too many surfaces",
                       [](Workspace& w) {
                         // Adding 260 panes to the 6 of the base gives 266, over the limit of 256,
                         // and their 520 surfaces are over the limit of 512 as well. The expected
                         // text therefore proves that panes are counted first.
                         for (int i = 0; i < 260; ++i) {
                           Pane p = leaf("x");
                           // New ids are needed because leaf("x") repeats the same pane id and
                           // surface id on each call.
                           p.id = Uuid::new_v4();
                           p.surfaces[0].id = Uuid::new_v4();
                           p.surfaces.push_back(p.surfaces[0]);
                           p.surfaces.back().id = Uuid::new_v4();
                           w.panes.push_back(p);
                         }
                       },
                       "workspace exceeds 256 pane limit"},
        ValidationCase{"duplicate pane", [](Workspace& w) { pane_named(w, "d").id = named("b"); },
                       "duplicate pane id: " + named("b").to_string()},
        ValidationCase{"ratio above one",
                       [](Workspace& w) { pane_named(w, "a").split_ratio = 1.5; },
                       "invalid split ratio for pane " + kA},
        ValidationCase{"ratio NaN",
                       [](Workspace& w) {
                         // Comparisons with NaN are false, so a test of the form "below 0 or above
                         // 1" would let it pass. This case requires the check to catch it as well.
                         pane_named(w, "a").split_ratio = std::numeric_limits<double>::quiet_NaN();
                       },
                       "invalid split ratio for pane " + kA},
        ValidationCase{"negative ratio",
                       [](Workspace& w) { pane_named(w, "a").split_ratio = -0.1; },
                       "invalid split ratio for pane " + kA},
        ValidationCase{"container without direction",
                       [](Workspace& w) { pane_named(w, "col").split_direction.reset(); },
                       "container pane " + kCol + " has no split direction"},
        ValidationCase{
            "container with surfaces",
            [](Workspace& w) { pane_named(w, "col").surfaces.push_back(leaf("z").surfaces[0]); },
            "container pane " + kCol + " owns surfaces"},
        ValidationCase{"container with active surface",
                       [](Workspace& w) { pane_named(w, "root").active_surface = named("s-a"); },
                       "container pane " + kRoot + " owns surfaces"},
        ValidationCase{
            "leaf with direction",
            [](Workspace& w) { pane_named(w, "a").split_direction = SplitDirection::Vertical; },
            "leaf pane " + kA + " has a split direction"},
        ValidationCase{"foreign active surface",
                       [](Workspace& w) { pane_named(w, "a").active_surface = named("s-b"); },
                       "pane " + kA + " active surface does not exist"},
        ValidationCase{"surface id in two panes",
                       [](Workspace& w) {
                         pane_named(w, "d").surfaces[0].id = named("s-a");
                         // The active surface follows the new id. Otherwise d would point to a
                         // surface it does not own, which is a different rule from the duplicate
                         // meant here.
                         pane_named(w, "d").active_surface = named("s-a");
                       },
                       "duplicate surface id: " + named("s-a").to_string()},
        ValidationCase{"active container", [](Workspace& w) { w.active_pane = named("col"); },
                       "workspace active pane does not exist"},
        ValidationCase{"active stranger", [](Workspace& w) { w.active_pane = named("zz"); },
                       "workspace active pane does not exist"},
        ValidationCase{"active without panes", [](Workspace& w) { w.panes.clear(); },
                       "workspace active pane does not exist"},
        ValidationCase{"two maximized, one a container",
                       [](Workspace& w) {
                         // A maximized container counts just as a leaf does, so col and d together
                         // make two.
                         pane_named(w, "col").maximized = true;
                         pane_named(w, "d").maximized = true;
                       },
                       "workspace has more than one maximized pane"}),
    [](const auto& info) {
      std::string n = info.param.name;
      // GoogleTest accepts only letters, digits and underscores in these names. The cast matters
      // because isalnum has no defined result for a negative char.
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

// n leaves as roots, each with `surfaces` surfaces.
Workspace wide(std::size_t panes, std::size_t surfaces_each) {
  Workspace w = layout({});
  for (std::size_t i = 0; i < panes; ++i) {
    Pane p = leaf("x");
    p.id = Uuid::new_v4();
    p.surfaces.clear();
    for (std::size_t k = 0; k < surfaces_each; ++k) {
      // Copies the sample surface and gives it a new id, since the copies would otherwise collide
      // as duplicates.
      Surface s = leaf("x").surfaces[0];
      s.id = Uuid::new_v4();
      p.surfaces.push_back(s);
    }
    // With no surfaces there is nothing to point to, so the active surface stays unset and the
    // pane remains valid.
    p.active_surface = p.surfaces.empty() ? std::nullopt : std::optional(p.surfaces[0].id);
    w.panes.push_back(p);
  }
  return w;
}

TEST(Validation, LimitsAreInclusive) {
  // 256 panes with 2 surfaces each make 512, so both limits are met exactly and must still pass.
  EXPECT_TRUE(validate_workspace(wide(256, 2)));
  EXPECT_EQ(validate_workspace(wide(257, 0)).error(), "workspace exceeds 256 pane limit");
  Workspace over = wide(256, 2);
  // This is surface 513. The pane count is still at its limit, so only the surface rule can fail.
  over.panes[0].surfaces.push_back(leaf("extra").surfaces[0]);
  EXPECT_EQ(validate_workspace(over).error(), "workspace exceeds 512 surface limit");
}

// ---- Tree depth: what is written can be read back ----

// A chain of containers down to `depth` levels; the deepest leaf holds a terminal with
// arguments and the deepest pane has custom data, the deepest JSON the writer makes.
Workspace chain(std::size_t depth) {
  Pane deepest = leaf("deepest");
  Surface& s = deepest.surfaces[0];
  s.surface_type = SurfaceType::Terminal;
  s.terminal = default_terminal_surface_state();
  s.terminal->args = {"-l"};
  deepest.metadata.custom_data = {{"k", "v"}};
  // The deepest pane counts as level 1, and each pass of the loop puts one container on top. For a
  // depth of 3 the loop runs for levels 3 and 2, giving two containers above the leaf.
  Pane node = deepest;
  for (std::size_t level = depth; level > 1; --level) {
    Pane sibling = leaf("x");
    // The siblings share the sample name, so each needs an id of its own, and their surfaces are
    // removed because those ids would repeat too. A chain of 60 levels has 2 * 60 - 1 = 119 panes,
    // well below the pane limit, so depth is the only limit under test.
    sibling.id = Uuid::new_v4();
    sibling.surfaces.clear();
    sibling.active_surface.reset();
    Pane parent = H("c", {std::move(sibling), std::move(node)});
    parent.id = Uuid::new_v4();
    node = std::move(parent);
  }
  return layout({node}, "deepest");
}

TEST(SnapshotDepth, TheDeepestTreeTheWriterTakesReadsBack) {
  Workspace w = chain(kPaneDepthLimit);
  // Makes sure that the helper and pane_tree_depth count levels alike; if they differed, the test
  // would no longer sit exactly at the limit.
  ASSERT_EQ(pane_tree_depth(w.panes), kPaneDepthLimit);
  auto text = write_workspace_snapshot_json(w);
  ASSERT_TRUE(text) << text.error();
  auto back = read_workspace_snapshot_json(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, w);
}

TEST(SnapshotDepth, OneLevelMoreIsRefusedOnWriteAndOnRead) {
  Workspace w = chain(kPaneDepthLimit + 1);
  const std::string expected = "workspace split tree exceeds 60 level depth limit";
  EXPECT_EQ(validate_workspace(w).error(), expected);
  // The writer has to report the validation text rather than emit a snapshot that the reader would
  // then refuse.
  EXPECT_EQ(write_workspace_snapshot_json(w).error(), expected);
  // Written without the check, the text is refused when read.
  EXPECT_FALSE(read_workspace_snapshot_json(envelope_of(workspace_value(w))));
}

TEST(SnapshotReader, RefusesNestingPastTheParserLimit) {
  // The brackets are balanced, so the nesting depth is the one thing the parser can object to.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto r = read_workspace_snapshot_json(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos) << r.error();
}

// ---- The reader: size, envelope and record choice ----

TEST(SnapshotReader, SizeLimitIsCheckedBeforeParsing) {
  Workspace w = layout({leaf("a")}, "a");
  std::string text = *write_workspace_snapshot_json(w);
  // Spaces bring the text to exactly the limit, so this checks both that the limit is inclusive
  // and that trailing white space is accepted.
  text.resize(kSnapshotByteLimit, ' ');  // white space after the value is fine
  auto exact = read_workspace_snapshot_json(text);
  ASSERT_TRUE(exact) << exact.error();

  // One byte too many, and not JSON either. Getting the size message instead of a parse error
  // shows that the length is checked first.
  std::string over(kSnapshotByteLimit + 1, '!');
  EXPECT_EQ(error_of(read_workspace_snapshot_json(over)),
            "workspace snapshot exceeds 4194304 byte limit");
}

struct EnvelopeCase {
  std::string name;
  std::string text;
  std::string expected;  // "" when the read succeeds
};

void PrintTo(const EnvelopeCase& c, std::ostream* os) {
  *os << c.name;
}

class Envelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(Envelope, ChecksSchemaThenVersion) {
  auto r = read_workspace_snapshot_json(GetParam().text);
  EXPECT_EQ(r ? "" : r.error(), GetParam().expected);
}

// A valid workspace as a JSON value without an envelope, shared by the cases below, which wrap it,
// dump it as it is or leave a key out around it.
const Json kBare = workspace_value(layout({leaf("a")}, "a"));

// An object without schema_version is read as a bare workspace, which is why "schema only"
// complains about a missing id and not about the envelope. Inside an envelope the schema is judged
// before the version, so "other" with version 2 reports the schema. The schema must match exactly,
// including case and trailing space. In "version twice" the later value 1 replaces 2, so the read
// succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, Envelope,
    ::testing::Values(
        EnvelopeCase{"plain", envelope_of(kBare), ""},
        EnvelopeCase{"bare workspace", kBare.dump(), ""},
        EnvelopeCase{"padded", "  \n" + envelope_of(kBare) + "\t\r\n ", ""},
        EnvelopeCase{"version 2", envelope_of(kBare, "zelk.workspace", 2),
                     "unsupported workspace snapshot version: 2"},
        EnvelopeCase{"schema before version", envelope_of(kBare, "other", 2),
                     "unsupported workspace snapshot schema: other"},
        EnvelopeCase{"schema verbatim", envelope_of(kBare, "Zelk.Workspace "),
                     "unsupported workspace snapshot schema: Zelk.Workspace "},
        EnvelopeCase{
            "no created_at",
            Json{{"schema", "zelk.workspace"}, {"schema_version", 1}, {"workspace", kBare}}.dump(),
            "missing field `created_at`"},
        EnvelopeCase{"extra key",
                     Json{{"schema", "zelk.workspace"},
                          {"schema_version", 1},
                          {"created_at", "2026-03-01T08:15:00Z"},
                          {"workspace", kBare},
                          {"x", 1}}
                         .dump(),
                     ""},
        EnvelopeCase{"version twice",
                     R"({"schema":"zelk.workspace","schema_version":2,"schema_version":1,)"
                     R"("created_at":"2026-03-01T08:15:00Z","workspace":)" +
                         kBare.dump() + "}",
                     ""},
        // Without schema_version the object is a bare workspace, and is none.
        EnvelopeCase{"schema only", Json{{"schema", "zelk.workspace"}, {"workspace", kBare}}.dump(),
                     "missing field `id`"},
        EnvelopeCase{"array is a bare workspace", "[\"" + named("w").to_string() + "\"]",
                     "invalid length 1, expected struct Workspace with 8 elements"}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

// The parser's own messages belong to the JSON kit; what matters here is that trailing
// text and broken JSON are refused with a position.
TEST(SnapshotReader, ParseErrorsCarryAPosition) {
  // The first text is a complete value with something after it, the second stops in the middle of
  // a value; both must be refused.
  for (std::string text : {envelope_of(kBare) + " x", std::string("{")}) {
    auto r = read_workspace_snapshot_json(text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

// ---- The reader's repairs ----

TEST(SnapshotReader, RepairsDirectionsAndTheActivePane) {
  // Three faults at once: the active pane is a container, col loses its direction, and the leaf a
  // gains one.
  Workspace w = layout({H("root", {leaf("a"), V("col", {leaf("b"), leaf("c")})})}, "col");
  pane_named(w, "col").split_direction.reset();
  pane_named(w, "a").split_direction = SplitDirection::Vertical;
  // The writer refuses this tree...
  EXPECT_FALSE(write_workspace_snapshot_json(w));
  // ...the reader mends it.
  auto r = read_workspace_snapshot_json(envelope_of(workspace_value(w)));
  ASSERT_TRUE(r) << r.error();
  // The lost direction is not recovered: col was built with V but comes back Horizontal, the value
  // the reader fills in.
  EXPECT_EQ(find_pane(r->panes, named("col"))->split_direction, SplitDirection::Horizontal);
  EXPECT_FALSE(find_pane(r->panes, named("a"))->split_direction);
  // The replacement is a, the first leaf of the whole workspace, and not b, the first leaf below
  // the col that was named.
  EXPECT_EQ(r->active_pane, named("a"));

  Workspace stranger = layout({H("root", {leaf("a"), leaf("b")})}, "zz");
  auto s = read_workspace_snapshot_json(workspace_value(stranger).dump());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->active_pane, named("a"));

  // Without panes there is no leaf to fall back on, so the unknown active pane is cleared and the
  // workspace passes validation.
  Workspace empty = layout({}, "zz");
  auto e = read_workspace_snapshot_json(workspace_value(empty).dump());
  ASSERT_TRUE(e) << e.error();
  EXPECT_FALSE(e->active_pane);

  // An unset active pane stays unset.
  Workspace unset = layout({leaf("a")});
  auto u = read_workspace_snapshot_json(workspace_value(unset).dump());
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->active_pane);
}

TEST(SnapshotReader, GivesTerminalsAStateAndDropsCorruptedScrollback) {
  Workspace w = layout({leaf("a"), leaf("b"), leaf("c"), leaf("d")}, "a");
  w.project_path = "/proj";
  // a: a terminal surface without state
  pane_named(w, "a").surfaces[0].surface_type = SurfaceType::Terminal;
  // b: a terminal whose scrollback lost its padding
  Surface& b = pane_named(w, "b").surfaces[0];
  b.surface_type = SurfaceType::Terminal;
  b.terminal = default_terminal_surface_state();
  // A status and an error are set beforehand to show that the repair overwrites both.
  b.terminal->status = TerminalLifecycleStatus::Running;
  b.terminal->error = "earlier";
  // The padding is missing. The decoder accepts only the canonical "YQ==", so this counts as
  // corrupted although the letters are the same.
  b.terminal->scrollback_base64 = "YQ";
  // c: the same scrollback written canonically
  Surface& c = pane_named(w, "c").surfaces[0];
  c.surface_type = SurfaceType::Terminal;
  c.terminal = default_terminal_surface_state();
  c.terminal->scrollback_base64 = "YQ==";
  // d: a browser surface carrying a terminal state with bad scrollback is checked too
  pane_named(w, "d").surfaces[0].terminal = default_terminal_surface_state();
  pane_named(w, "d").surfaces[0].terminal->scrollback_base64 = "!!!!";

  // The writer takes this workspace, since validation looks neither at scrollback text nor at
  // missing terminal states. These are matters for the reader.
  auto r = read_workspace_snapshot_json(*write_workspace_snapshot_json(w));
  ASSERT_TRUE(r) << r.error();

  TerminalSurfaceState fresh = default_terminal_surface_state();
  // A state created on load starts in the project directory of the workspace.
  fresh.cwd = "/proj";
  EXPECT_EQ(find_pane(r->panes, named("a"))->surfaces[0].terminal, fresh);

  const auto& bt = *find_pane(r->panes, named("b"))->surfaces[0].terminal;
  // The bad text is dropped and the truncated flag set, so the state records that output was lost
  // while the surface itself is kept.
  EXPECT_EQ(bt.scrollback_base64, "");
  EXPECT_TRUE(bt.scrollback_truncated);
  EXPECT_EQ(bt.status, TerminalLifecycleStatus::Failed);
  EXPECT_EQ(bt.error, "saved terminal scrollback was corrupted");

  // A state with good scrollback comes back unchanged. Its cwd is not filled from project_path
  // either; that happens only when the state is created.
  EXPECT_EQ(find_pane(r->panes, named("c"))->surfaces[0].terminal, c.terminal);

  const auto& dt = *find_pane(r->panes, named("d"))->surfaces[0].terminal;
  // The check follows the presence of a terminal state and not the surface type, which stays
  // Browser.
  EXPECT_EQ(dt.status, TerminalLifecycleStatus::Failed);
  EXPECT_EQ(find_pane(r->panes, named("d"))->surfaces[0].surface_type, SurfaceType::Browser);
}

TEST(SnapshotReader, ValidatesAfterRepair) {
  Workspace w = layout({leaf("a"), leaf("b")}, "a");
  // Two panes now share an id. The reader does not mend that, so the validation after the repairs
  // has to refuse it.
  pane_named(w, "b").id = named("a");
  EXPECT_EQ(error_of(read_workspace_snapshot_json(workspace_value(w).dump())),
            "duplicate pane id: " + named("a").to_string());
  Workspace blank = layout({leaf("a")});
  blank.name = "   ";
  EXPECT_EQ(error_of(read_workspace_snapshot_json(workspace_value(blank).dump())),
            "workspace name cannot be empty");
}

// ---- Base64 ----

TEST(Base64, EncodesWithPaddingAndDecodesCanonicalTextOnly) {
  EXPECT_EQ(encode_base64("abc"), "YWJj");
  EXPECT_EQ(encode_base64("ab"), "YWI=");
  EXPECT_EQ(encode_base64("a"), "YQ==");
  EXPECT_EQ(encode_base64(""), "");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Covers every byte value, including zero and those above 127. 256 leaves a remainder of 1 when
  // divided by 3, so the text also ends in two padding signs.
  EXPECT_EQ(decode_base64(encode_base64(all)), all);
  EXPECT_EQ(decode_base64(""), "");

  struct Bad {
    std::string text;
    std::string fault;
  };
  // In "YR==" the letter R stands for 17, binary 010001, and a single byte uses only the first two
  // of those bits. The other four must be zero, so Q, with 16, is the one accepted spelling. The
  // symbol numbers are character codes: 82 is R, 35 is # and 32 is a space. Offsets count from
  // zero. Five characters leave one over, and its 6 bits cannot form a byte.
  for (const auto& c :
       {Bad{"YQ", "Invalid padding"}, Bad{"YQ===", "Invalid padding"},
        Bad{"YWJj====", "Invalid padding"}, Bad{"YR==", "Invalid last symbol 82, offset 1."},
        Bad{"Y#==", "Invalid symbol 35, offset 1."}, Bad{"YW Jj", "Invalid symbol 32, offset 2."},
        Bad{"YWJjZ", "Invalid input length: 5"}}) {
    auto r = decode_base64(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.fault) << c.text;
  }
}

}  // namespace
}  // namespace zelk::workspace
