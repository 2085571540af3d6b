/*
 * Pins down the JSON form of workspace records from both sides: the text the writers produce, and
 * the values or error texts the readers return. Text input is first parsed to a JSON value, which
 * a read function turns into either a record or an error string. The error texts form a table run
 * through one parameterized test that looks up its reader by name. The round trip joins both sides
 * by writing a workspace full of extreme values, reading it, comparing it and writing it again.
 * Several expected texts are complete, so a changed key order, default or number form fails here.
 */
#include "workspace/record_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "workspace/layouts.h"

namespace zelk::workspace {
namespace {

using namespace testing;
using Json = nlohmann::json;

// A function that returns a value cannot use ASSERT, so a bad literal is recorded with EXPECT and
// the test goes on with the default time point, already marked as failed.
TimePoint at(std::string_view text) {
  auto t = text::parse_rfc3339(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(TimePoint{});
}

// Uses parse_json_value rather than Json::parse, so repeated keys and large numbers reach the
// readers just as that parser delivers them. On a parse error the failure is recorded and a null
// value is returned.
Json parse(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v) << (v ? "" : v.error());
  return v.value_or(Json());
}

// These ids serve both as input and as expected output, so they must stay in the canonical form
// the writer uses: lowercase, hyphenated and without braces.
const std::string kWs = "11111111-2222-4333-8444-555555555555";
const std::string kPane = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
const std::string kSurf = "0123abcd-0000-4000-8000-00000000abcd";

// ---- Writing: key order, left-out keys, value forms ----

TEST(RecordWriter, WorkspaceIsWrittenInDeclarationOrder) {
  Workspace w;
  w.id = *Uuid::parse(kWs);
  // The quotes here, the line break in the pane label and the backslash in the resource path each
  // need a different JSON escape in the expected text.
  w.name = "Main \"one\"";
  w.metadata.created_at = at("2026-03-01T08:15:00Z");
  w.metadata.updated_at = at("2026-03-01T08:15:00.250Z");
  w.metadata.tags = {"x"};
  w.metadata.sort_order = -3;
  Pane p;
  p.id = *Uuid::parse(kPane);
  p.label = "Pane\n1";
  // One microsecond needs six fraction digits, while the workspace times above need none and
  // three, so one text covers three widths.
  p.metadata.created_at = at("2026-03-01T08:15:00.000001Z");
  p.metadata.custom_data = {{"k", "v"}};
  Surface s;
  s.id = *Uuid::parse(kSurf);
  s.surface_type = SurfaceType::Markdown;
  s.label = "Markdown";
  s.active = true;
  s.resource_path = "C:\\notes.md";
  p.surfaces.push_back(s);
  p.active_surface = s.id;
  w.panes.push_back(p);
  w.active_pane = p.id;

  // Comparing the whole text fixes the key order as well as the values. It also shows two ways to
  // treat an unset value: project_path, split_direction and group are written as null, while the
  // surface's unset terminal has no key at all. The split ratio of 0.5 and the whole config block
  // were never set above and come from the records' initial values.
  EXPECT_EQ(
      to_json_text(w),
      R"({"id":"11111111-2222-4333-8444-555555555555","name":"Main \"one\"","project_path":null,)"
      R"("panes":[{"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","label":"Pane\n1","surfaces":[)"
      R"({"id":"0123abcd-0000-4000-8000-00000000abcd","surface_type":"Markdown","label":"Markdown",)"
      R"("active":true,"resource_path":"C:\\notes.md"}],)"
      R"("active_surface":"0123abcd-0000-4000-8000-00000000abcd","split_direction":null,)"
      R"("children":[],"split_ratio":0.5,"metadata":{"created_at":"2026-03-01T08:15:00.000001Z",)"
      R"("process_id":null,"title":null,"custom_data":{"k":"v"}},"maximized":false}],)"
      R"("active_pane":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","metadata":{)"
      R"("created_at":"2026-03-01T08:15:00Z","updated_at":"2026-03-01T08:15:00.250Z",)"
      R"("last_active":null,"pinned":false,"tags":["x"],"description":null,"archived":false,)"
      R"("sort_order":-3},"config":{"default_shell":"powershell.exe","default_layout":"Tiled",)"
      R"("auto_save_interval_secs":30,"auto_save_enabled":true},"group":null})");
}

TEST(RecordWriter, TerminalStateLeavesOutAbsentAndEmptyKeys) {
  // The state read from {} is written with only its always-present keys.
  auto empty = read_terminal_state_record(Json::object());
  // The result is dereferenced next, so a failed read has to end the test here.
  ASSERT_TRUE(empty);
  // Unset cwd, exit_code and error still appear as null. The keys missing from this text, such as
  // profile_id, args and scrollback_base64, are left out when they are absent or empty.
  EXPECT_EQ(to_json_text(*empty),
            R"({"shell":"powershell.exe","cwd":null,"cols":120,"rows":40,"status":"Exited",)"
            R"("exit_code":null,"error":null,"restart_count":0,"restored_after_restart":false,)"
            R"("restart_requested":true,"scrollback_truncated":false})");

  // Sets the keys that the text above lacks, so that their place among the fixed keys is checked
  // too.
  TerminalSurfaceState full;
  full.profile_id = "pwsh";
  full.executable = "/bin/bash";
  full.args = {"-l", "tab\there"};
  full.title = "t";
  full.reported_cwd = "/r";
  full.cwd = "/c";
  // The largest 16-bit value. Together with restart_count at 4294967295 below, it shows that
  // unsigned fields are written without wrapping to a negative number.
  full.cols = 65535;
  full.status = TerminalLifecycleStatus::Failed;
  full.exit_code = -1;
  full.error = "boom";
  full.restart_count = 4294967295u;
  full.scrollback_base64 = "YQ==";
  EXPECT_EQ(to_json_text(full),
            R"({"shell":"powershell.exe","profile_id":"pwsh","executable":"/bin/bash",)"
            R"("args":["-l","tab\there"],"title":"t","reported_cwd":"/r","cwd":"/c","cols":65535,)"
            R"("rows":40,"status":"Failed","exit_code":-1,"error":"boom",)"
            R"("restart_count":4294967295,"restored_after_restart":false,"restart_requested":true,)"
            R"("scrollback_base64":"YQ==","scrollback_truncated":false})");
}

TEST(RecordWriter, ValueForms) {
  Pane p = leaf("a");
  // The surface and the reference to it go together, so the pane does not name a surface it no
  // longer holds.
  p.surfaces.clear();
  p.active_surface.reset();
  struct Case {
    double ratio;
    std::string written;
  };
  // Whole numbers keep a fraction part, so 1.0 is not shortened to 1, and 1/3 gets just enough
  // digits to give the same double again. NaN and infinity have no JSON number form and become
  // null, which the reader refuses for split_ratio, so such a pane cannot be read back.
  for (const auto& c :
       {Case{0.5, "0.5"}, Case{1.0, "1.0"}, Case{0.0, "0.0"}, Case{1.0 / 3, "0.3333333333333333"},
        Case{std::numeric_limits<double>::quiet_NaN(), "null"},
        Case{std::numeric_limits<double>::infinity(), "null"}}) {
    p.split_ratio = c.ratio;
    // The comma at the end of the search text closes the number. Without it, "0.5" would also
    // match a longer value such as 0.55.
    EXPECT_NE(to_json_text(p).find("\"split_ratio\":" + c.written + ","), std::string::npos)
        << c.written;
  }

  // Control characters are escaped; invalid UTF-8 becomes U+FFFD so the text stays JSON.
  p.label = std::string("a\x01\x1f\x7f") + "\xff" + "\xC3\xA9";
  auto text = to_json_text(p);
  EXPECT_NE(text.find(R"("label":"a\u0001\u001f)"
                      "\x7f\xEF\xBF\xBD\xC3\xA9\""),
            std::string::npos)
      << text;
  EXPECT_TRUE(parse_json_value(text));
}

TEST(RecordWriter, TimestampsUseZAndTheFewestFractionDigits) {
  // The offset is folded into UTC, so 10:15 at +02:00 becomes 08:15 with Z.
  EXPECT_EQ(format_timestamp(at("2026-03-01T10:15:00+02:00")), "2026-03-01T08:15:00Z");
  // Fraction digits come in groups of three: .5 is padded to .500, and .0000015, which is 1500
  // nanoseconds, needs all nine digits. Without a fraction the dot is dropped as well.
  EXPECT_EQ(format_timestamp(at("2026-03-01T08:15:00.5Z")), "2026-03-01T08:15:00.500Z");
  EXPECT_EQ(format_timestamp(at("2026-03-01T08:15:00.0000015Z")), "2026-03-01T08:15:00.000001500Z");
}

// ---- Reading: defaults for absent keys ----

TEST(RecordReader, AbsentKeysTakeTheirDefaults) {
  auto t = read_terminal_state_record(Json::object());
  ASSERT_TRUE(t);
  TerminalSurfaceState expected;
  // An absent status reads as Exited and is set by hand here; the other fields are compared with
  // the struct's own initial values.
  expected.status = TerminalLifecycleStatus::Exited;
  EXPECT_EQ(*t, expected);

  auto config = read_workspace_config_record(Json::object());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->default_shell, "powershell.exe");
  EXPECT_EQ(config->default_layout, DefaultLayout::Tiled);
  // An empty config object gives an interval of 0, but a workspace with no config key gets
  // default_workspace_config() with 30, as checked below. The two defaults differ and must not be
  // merged.
  EXPECT_EQ(config->auto_save_interval_secs, 0u);
  EXPECT_TRUE(config->auto_save_enabled);

  // Absent metadata is stamped with the current time, which cannot be predicted, so two clock
  // readings taken around the read give its lower and upper bound.
  const TimePoint before = text::now_utc();
  auto w = read_workspace_record(parse(R"({"id":")" + kWs +
                                       R"(","name":"n","panes":[)"
                                       R"({"id":")" +
                                       kPane +
                                       R"(","label":"p","surfaces":[],)"
                                       R"("children":[],"split_ratio":0.25}]})"));
  const TimePoint after = text::now_utc();
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->config, default_workspace_config());
  EXPECT_EQ(w->config.auto_save_interval_secs, 30u);
  EXPECT_FALSE(w->project_path);
  EXPECT_FALSE(w->active_pane);
  EXPECT_FALSE(w->group);
  EXPECT_GE(w->metadata.created_at, before);
  EXPECT_LE(w->metadata.created_at, after);
  // When the whole metadata key is missing, the three times share one instant, and last_active is
  // filled in too.
  EXPECT_EQ(w->metadata.updated_at, w->metadata.created_at);
  EXPECT_EQ(w->metadata.last_active, w->metadata.created_at);
  EXPECT_FALSE(w->metadata.pinned);
  const Pane& p = w->panes.at(0);
  EXPECT_FALSE(p.maximized);
  EXPECT_FALSE(p.active_surface);
  EXPECT_FALSE(p.split_direction);
  EXPECT_EQ(p.split_ratio, 0.25);
  EXPECT_GE(p.metadata.created_at, before);
  EXPECT_LE(p.metadata.created_at, after);
  EXPECT_TRUE(p.metadata.custom_data.empty());

  auto m = read_workspace_metadata_record(parse(
      R"({"created_at":"2026-03-01T08:15:00Z","updated_at":"2026-03-01T08:15:00Z","pinned":true,"tags":[]})"));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->archived);
  EXPECT_EQ(m->sort_order, 0);
  // With metadata present but last_active missing, the value stays unset. The current time is used
  // only when the metadata as a whole is absent, as in the workspace above.
  EXPECT_FALSE(m->last_active);
}

TEST(RecordReader, NullAndAbsentAreNoneForOptionalKeys) {
  auto s = read_surface_record(parse(R"({"id":")" + kSurf +
                                     R"(","surface_type":"Terminal","label":"T","active":false,)"
                                     R"("terminal":null,"resource_path":null})"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->terminal);
  EXPECT_FALSE(s->resource_path);
  // A null read for these two keys is not written back: the output leaves them out, so reading and
  // writing again can shorten a text without changing the record.
  EXPECT_EQ(to_json_text(*s),
            R"({"id":")" + kSurf + R"(","surface_type":"Terminal","label":"T","active":false})");

  auto t = read_terminal_state_record(parse(R"({"cwd":null,"exit_code":null,"status":"Running"})"));
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->cwd);
  EXPECT_EQ(t->status, TerminalLifecycleStatus::Running);
}

TEST(RecordReader, IdsAndTimesInOtherFormsAreWrittenBackCanonical) {
  // Uppercase, braced, unhyphenated and URN forms of the same id. Each must be accepted and come
  // back as kPane.
  for (std::string_view form :
       {"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", "{aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee}",
        "aaaaaaaabbbb4ccc8dddeeeeeeeeeeee", "urn:uuid:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"}) {
    // The ratio is given as the integer 1 on purpose: an f64 field accepts an integer and writes
    // it back as 1.0. The Json object keeps its keys sorted, so the reader also gets them in an
    // order other than the written one.
    Json pane = {{"id", form},
                 {"label", "p"},
                 {"surfaces", Json::array()},
                 {"children", Json::array()},
                 {"split_ratio", 1},
                 {"metadata",
                  {{"created_at", "2026-03-01T10:15:00+02:00"}, {"custom_data", Json::object()}}}};
    auto p = read_pane_record(pane);
    ASSERT_TRUE(p) << form << ": " << p.error();
    auto text = to_json_text(*p);
    // Calling rfind with position 0 can match only at the start, so a result of 0 means that the
    // text begins with this prefix.
    EXPECT_EQ(text.rfind(R"({"id":")" + kPane + "\"", 0), 0u) << text;
    EXPECT_NE(text.find(R"("created_at":"2026-03-01T08:15:00Z")"), std::string::npos);
    EXPECT_NE(text.find(R"("split_ratio":1.0,)"), std::string::npos);
  }
}

TEST(RecordReader, RepeatedKeysKeepTheLastAndOtherCasesAreUnknown) {
  auto t =
      read_terminal_state_record(parse(R"({"cols":10,"cols":20,"Cols":30,"extra":{"x":[1]}})"));
  ASSERT_TRUE(t);
  // The later "cols" replaces 10 with 20. "Cols" with 30 is a different, unknown key, and it is
  // ignored just as "extra" is.
  EXPECT_EQ(t->cols, 20);

  auto w = read_workspace_record(parse(R"({"id":")" + kWs + R"(","Name":"n","panes":[]})"));
  ASSERT_FALSE(w);
  // Because key names are case sensitive, "Name" does not fill the required name, and the error
  // speaks of a missing field rather than of an unknown one.
  EXPECT_EQ(w.error(), "missing field `name`");
}

TEST(RecordReader, ArrayFormAndOneKeyEnumObjects) {
  // A surface as an array of its six values, its type as {"Browser": null}.
  auto s = read_surface_record(
      parse(R"([")" + kSurf + R"(",{"Browser":null},"B",true,null,"https://x"])"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->surface_type, SurfaceType::Browser);
  EXPECT_EQ(s->resource_path, "https://x");

  // The array form has to hold a value for every field, even for those that may be absent in the
  // object form. One value out of nine is therefore a length error, not a pane with defaults.
  auto short_pane = read_pane_record(parse(R"([")" + kPane + R"("])"));
  ASSERT_FALSE(short_pane);
  EXPECT_EQ(short_pane.error(), "invalid length 1, expected struct Pane with 9 elements");
}

// ---- Reading: the error texts ----

using Reader = std::function<std::optional<std::string>(const Json&)>;

// The read functions return different record types, so they cannot share a map directly. This
// wrapper drops the record and keeps only the error text, with nullopt meaning that the read
// succeeded.
template <typename F>
Reader reader(F read) {
  return [read](const Json& v) -> std::optional<std::string> {
    auto r = read(v);
    if (r) return std::nullopt;
    return r.error();
  };
}

// The record field must match a key of the reader map in the test below; an unknown name makes the
// lookup throw.
struct ErrorCase {
  std::string record;
  std::string input;
  std::string expected;
};

// GoogleTest finds this function by argument type and uses it to show the parameter of a failing
// case as readable text.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.record << " " << c.input;
}

class ReaderErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderErrors, NameTheFault) {
  const auto& c = GetParam();
  // Static, so the map is built on the first case and shared by the later ones. The wrappers hold
  // no state that one case could leave behind for the next.
  static const std::map<std::string, Reader> readers = {
      {"terminal", reader(read_terminal_state_record)},
      {"surface", reader(read_surface_record)},
      {"pane", reader(read_pane_record)},
      {"pane metadata", reader(read_pane_metadata_record)},
      {"workspace", reader(read_workspace_record)},
      {"metadata", reader(read_workspace_metadata_record)},
      {"config", reader(read_workspace_config_record)},
      {"snapshot", reader(read_workspace_snapshot_record)},
  };
  auto err = readers.at(c.record)(parse(c.input));
  ASSERT_TRUE(err) << c.input;
  EXPECT_EQ(*err, c.expected);
}

// Each head is an object left open, with at least one required key missing: split_ratio here,
// surface_type in the surface head, pinned and tags in the metadata head. A case adds its own keys
// and the closing brace. A key added to a head would hide the missing-field cases that rely on its
// absence.
const std::string kPaneHead = R"({"id":")" + kPane + R"(","label":"p","surfaces":[],"children":[])";
const std::string kSurfHead = R"({"id":")" + kSurf + R"(","label":"s","active":true)";
const std::string kMetaHead =
    R"({"created_at":"2026-03-01T08:15:00Z","updated_at":"2026-03-01T08:15:00Z")";

// A number of the right kind but outside the range is an "invalid value", as 70000 is for a u16
// that ends at 65535; a wrong kind, such as 120.5 for an integer, is an "invalid type". Null is
// refused for args and scrollback_base64: these keys may be absent, but not null. Two variants are
// listed with "or", longer lists with "one of". These strings are compared in full, so rewording a
// reader message means changing its case here.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReaderErrors,
    ::testing::Values(
        ErrorCase{"terminal", R"({"cols":70000})", "invalid value: integer `70000`, expected u16"},
        ErrorCase{"terminal", R"({"cols":120.5})",
                  "invalid type: floating point `120.5`, expected u16"},
        ErrorCase{"terminal", R"({"restart_count":-1})",
                  "invalid value: integer `-1`, expected u32"},
        ErrorCase{"terminal", R"({"exit_code":2147483648})",
                  "invalid value: integer `2147483648`, expected i32"},
        ErrorCase{"terminal", R"({"exit_code":-2147483649})",
                  "invalid value: integer `-2147483649`, expected i32"},
        ErrorCase{"terminal", R"({"exit_code":1.5})",
                  "invalid type: floating point `1.5`, expected i32"},
        ErrorCase{"terminal", R"({"status":"running"})",
                  "unknown variant `running`, expected one of `Starting`, `Running`, `Exited`, "
                  "`Failed`"},
        ErrorCase{"terminal", R"({"status":1})",
                  "invalid type: integer `1`, expected string or map"},
        ErrorCase{"terminal", R"({"args":null})", "invalid type: null, expected a sequence"},
        ErrorCase{"terminal", R"({"args":["a",2]})",
                  "invalid type: integer `2`, expected a string"},
        ErrorCase{"terminal", R"({"scrollback_base64":null})",
                  "invalid type: null, expected a string"},
        ErrorCase{"terminal", R"({"restart_requested":"yes"})",
                  "invalid type: string \"yes\", expected a boolean"},
        ErrorCase{"terminal", R"("x")",
                  "invalid type: string \"x\", expected struct TerminalSurfaceState"},
        ErrorCase{"surface", R"({"id":")" + kSurf + R"(","surface_type":"Terminal","label":"x"})",
                  "missing field `active`"},
        ErrorCase{"surface", kSurfHead + R"(,"surface_type":"terminal"})",
                  "unknown variant `terminal`, expected one of `Terminal`, `Browser`, `File`, "
                  "`Markdown`"},
        ErrorCase{"surface", kSurfHead + R"(,"surface_type":"File","terminal":5})",
                  "invalid type: integer `5`, expected struct TerminalSurfaceState"},
        ErrorCase{"surface", R"({"id":7,"surface_type":"File","label":"s","active":true})",
                  "invalid type: integer `7`, expected a formatted UUID string"},
        ErrorCase{"pane", kPaneHead + "}", "missing field `split_ratio`"},
        ErrorCase{"pane", kPaneHead + R"(,"split_ratio":null})",
                  "invalid type: null, expected f64"},
        ErrorCase{"pane", kPaneHead + R"(,"split_ratio":0.5,"split_direction":"Diagonal"})",
                  "unknown variant `Diagonal`, expected `Horizontal` or `Vertical`"},
        ErrorCase{"pane",
                  R"({"id":")" + kPane +
                      R"(","label":"p","surfaces":[],"children":[1],)"
                      R"("split_ratio":0.5})",
                  "invalid type: integer `1`, expected struct Pane"},
        ErrorCase{"pane", kPaneHead + R"(,"split_ratio":0.5,"maximized":0})",
                  "invalid type: integer `0`, expected a boolean"},
        ErrorCase{"pane metadata", R"({"created_at":"2026-03-01T08:15:00Z"})",
                  "missing field `custom_data`"},
        ErrorCase{"pane metadata", R"({"created_at":"2026-03-01T08:15:00Z","custom_data":{"a":1}})",
                  "invalid type: integer `1`, expected a string"},
        ErrorCase{
            "pane metadata",
            R"({"created_at":"2026-03-01T08:15:00Z","custom_data":{},"process_id":4294967296})",
            "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{"pane metadata", R"({"created_at":5,"custom_data":{}})",
                  "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        ErrorCase{"pane metadata", R"({"created_at":"2026-03-01","custom_data":{}})",
                  "premature end of input"},
        ErrorCase{"pane metadata", R"({"created_at":"2026-03-01X08:15:00Z","custom_data":{}})",
                  "input contains invalid characters"},
        ErrorCase{"pane metadata", R"({"created_at":"2026-03-01T08:15:00Zjunk","custom_data":{}})",
                  "trailing input"},
        ErrorCase{"pane metadata", R"({"created_at":"2026-13-01T08:15:00Z","custom_data":{}})",
                  "input is out of range"},
        ErrorCase{"metadata", kMetaHead + R"(,"tags":[]})", "missing field `pinned`"},
        ErrorCase{"metadata", kMetaHead + R"(,"pinned":false,"tags":[null]})",
                  "invalid type: null, expected a string"},
        ErrorCase{"metadata", kMetaHead + R"(,"pinned":false,"tags":[],"sort_order":2147483648})",
                  "invalid value: integer `2147483648`, expected i32"},
        ErrorCase{"config", R"({"default_layout":"Grid"})",
                  "unknown variant `Grid`, expected one of `Tiled`, `Stacked`, `Single`"},
        ErrorCase{"config", R"({"auto_save_interval_secs":-1})",
                  "invalid value: integer `-1`, expected u64"},
        ErrorCase{"workspace", R"({"id":")" + kWs + R"(","panes":[]})", "missing field `name`"},
        ErrorCase{"workspace", R"({"id":")" + kWs + R"(","name":"n","panes":{}})",
                  "invalid type: map, expected a sequence"},
        ErrorCase{"workspace", R"(true)",
                  "invalid type: boolean `true`, expected struct Workspace"},
        ErrorCase{"workspace", R"([")" + kWs + R"(","n"])",
                  "invalid length 2, expected struct Workspace with 8 elements"},
        ErrorCase{"snapshot", R"({"schema":"zelk.workspace","schema_version":4294967296})",
                  "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{"snapshot", R"({"schema":"zelk.workspace","schema_version":1})",
                  "missing field `created_at`"},
        // A fault inside a present value is met before a missing key.
        ErrorCase{"snapshot", R"({"schema":"zelk.workspace","schema_version":1,"workspace":{}})",
                  "missing field `id`"}));

TEST(RecordReader, BadIdsFailAsUuidParsing) {
  // One id that is far too short, one that lacks a single digit, and one with a letter outside the
  // hexadecimal range.
  for (std::string_view bad :
       {"xyz", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeee", "g0000000-0000-0000-0000-000000000000"}) {
    auto s = read_surface_record(
        Json{{"id", bad}, {"surface_type", "File"}, {"label", "s"}, {"active", true}});
    ASSERT_FALSE(s);
    // Just the prefix is fixed, along with the fact that some detail follows it. The wording of
    // the detail may change without breaking this test.
    EXPECT_EQ(s.error().rfind("UUID parsing failed: ", 0), 0u) << s.error();
    EXPECT_GT(s.error().size(), std::string("UUID parsing failed: ").size());
  }
}

// ---- Round trip ----

Workspace rich_workspace() {
  Workspace w;
  // Random ids make the text differ from run to run, so the test using this workspace compares it
  // with itself and not with a literal.
  w.id = Uuid::new_v4();
  w.name = "Ünïcödé \"quoted\" \\ tab\t";
  w.project_path = "/home/me/project";
  w.group = "g";
  w.metadata.created_at = at("2026-01-02T03:04:05.123456789Z");
  w.metadata.updated_at = at("2026-01-02T03:04:06Z");
  w.metadata.last_active = at("2026-01-02T03:04:07.5Z");
  w.metadata.pinned = true;
  w.metadata.tags = {"a", "", "ç"};
  w.metadata.description = "desc";
  w.metadata.archived = true;
  w.metadata.sort_order = std::numeric_limits<std::int32_t>::min();
  w.config.default_shell = "cmd.exe";
  w.config.default_layout = DefaultLayout::Single;
  // The largest u64, 18446744073709551615, does not fit a signed 64-bit integer or a double
  // exactly, so a detour through either one would change it.
  w.config.auto_save_interval_secs = std::numeric_limits<std::uint64_t>::max();
  w.config.auto_save_enabled = false;

  Pane left = leaf("left");
  left.metadata.process_id = 42;
  left.metadata.title = "title";
  // Includes an empty key and a value that is just a line break; neither may be dropped or
  // trimmed.
  left.metadata.custom_data = {{"b", "2"}, {"a", "1"}, {"", "\n"}};
  left.maximized = true;
  Surface term;
  term.id = Uuid::new_v4();
  term.label = "Terminal";
  term.terminal = default_terminal_surface_state();
  term.terminal->args = {"-NoLogo", ""};
  term.terminal->exit_code = std::numeric_limits<std::int32_t>::min();
  term.terminal->scrollback_base64 = "YWJj";
  // Zero must come back as 0 and not be taken for an absent key, which would give the default of
  // 40 rows.
  term.terminal->rows = 0;
  left.surfaces.push_back(term);
  // 0.1 + 0.2 is the double 0.30000000000000004, which needs 17 significant digits to survive the
  // trip; rounding to 0.3 would break the equality check.
  Pane right = V("right", {leaf("top"), leaf("bottom")}, 0.1 + 0.2);
  w.panes = {H("root", {left, right}, 1.0 / 3), leaf("second")};
  w.active_pane = named("left");
  return w;
}

TEST(RecordRoundTrip, WriteReadWriteIsStable) {
  const Workspace w = rich_workspace();
  const std::string text = to_json_text(w);
  auto back = read_workspace_record(parse(text));
  ASSERT_TRUE(back) << back.error();
  // The two checks catch different faults. Equality of the records finds a value lost in reading,
  // and equality of the texts finds output that depends on something other than the record's
  // value.
  EXPECT_EQ(*back, w);
  EXPECT_EQ(to_json_text(*back), text);

  WorkspaceSnapshot snap{"zelk.workspace", 1, at("2026-01-01T00:00:00Z"), w};
  std::string envelope;
  write_workspace_snapshot_record(envelope, snap);
  // Fixes the order of the envelope keys and puts the workspace last. The workspace text itself is
  // covered by the comparisons above and by reading the envelope back.
  EXPECT_EQ(
      envelope.rfind(
          R"({"schema":"zelk.workspace","schema_version":1,"created_at":"2026-01-01T00:00:00Z","workspace":{)",
          0),
      0u);
  auto snap_back = read_workspace_snapshot_record(parse(envelope));
  ASSERT_TRUE(snap_back) << snap_back.error();
  EXPECT_EQ(*snap_back, snap);
}

}  // namespace
}  // namespace zelk::workspace
