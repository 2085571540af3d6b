/*
 * Checks the session memory record with its plan steps, peer plan slots, client data and scout
 * digest. Readers take parsed JSON in object or array form and return a record or an exact error;
 * writers put out each key, with null for unset optionals. Reading defaults are kept apart from
 * those of a new conversation, because plan sync differs between them. The large byte-for-byte
 * case fixes the stored form, so a changed key name, order or escape shows up there.
 */
#include "conversation/session_memory.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "conversation/sample_conversation.h"
#include "json/text_parser.h"
#include "support/json_fixture.h"

namespace zelk::conversation {
namespace {

using Json = nlohmann::json;

// `expected` is either `read` or the full error text.
struct Case {
  std::string input;
  std::string expected;
};

TEST(SessionMemoryRecord, ReadsOrFailsWithTheExactError) {
  // Enum names are matched by exact case, and an object with one null member works as well as
  // text. Fields with a default may be missing but not null, unless they are optional. The number
  // in a length error is the position at which a required element was lacking, not always the
  // array's size: the slot with 7 elements reports 8, because `source` at position 8 has a default
  // and `imported_at` after it has none. The memory has 18 fields, so 19 elements are too many.
  const Case cases[] = {
      {"{}", "read"},
      {R"({"plan_status":{"ready":null}})", "read"},
      {R"({"plan_status":{"ready":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"plan_status":"Ready"})",
       "unknown variant `Ready`, expected one of `none`, `draft`, `ready`, `executing`, "
       "`completed`, `cancelled`"},
      {R"({"plan_steps":[{"id":"s","title":"t","status":"skipped"}]})", "read"},
      {R"({"plan_steps":[{"id":"s","title":"t","status":"skip"}]})",
       "unknown variant `skip`, expected one of `pending`, `in_progress`, `completed`, "
       "`skipped`, `cancelled`"},
      {R"({"plan_steps":[{"id":"s","status":"pending"}]})", "missing field `title`"},
      {R"({"plan_steps":[["s","t","pending"]]})", "read"},
      {R"({"plan_steps":[["s","t"]]})",
       "invalid length 2, expected struct PlanStep with 4 elements"},
      {R"({"plan_steps":null})", "invalid type: null, expected a sequence"},
      {R"({"goal_revision":4294967295})", "read"},
      {R"({"goal_revision":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"goal_revision":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"plan_sync_to_cli":null})", "invalid type: null, expected a boolean"},
      {R"({"goal_status_message":null})", "invalid type: null, expected a string"},
      {R"({"peer_plans":null})", "invalid type: null, expected a sequence"},
      {R"({"peer_plans":[{"id":"p","role":"r","kind":"k","status":"Ready","step_count":-1,)"
       R"("completed_steps":0,"imported_at":"a","last_sync_at":""}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"peer_plans":[{"id":"p","role":"r","kind":"k","status":"Ready","step_count":1,)"
       R"("completed_steps":0,"last_sync_at":""}]})",
       "missing field `imported_at`"},
      {R"({"peer_plans":[["p","r","k","Ready",1,0,"s"]]})",
       "invalid length 8, expected struct PeerPlanSlot with 10 elements"},
      {R"({"scout_digest":{"paths":[{"reason":"x"}]}})", "missing field `path`"},
      {R"({"client_ir":{"files":null}})", "invalid type: null, expected a sequence"},
      {R"({"client_ir":{"need_tools":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"notes":"unknown keys are skipped"})", "read"},
      {"[null,\"none\",[],null,null,0,{},null,null,{},\"off\",false,[],null,\"\",\"\",\"\",null,1]",
       "invalid length 19, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zelk::testing::read_outcome(session_memory_from_value, c.input), c.expected)
        << c.input;
  }
}

TEST(SessionMemoryRecord, EmptyObjectTakesTheReadingDefaultsAndWritesAllKeys) {
  auto memory = session_memory_from_value(zelk::testing::parse_json("{}"));
  ASSERT_TRUE(memory) << memory.error();
  // A default-built memory has sync off, so this expectation needs the one change below before it
  // matches what `{}` reads as.
  SessionMemory expected;
  expected.plan_sync_to_cli = true;  // the one reading default unlike a new conversation's
  EXPECT_EQ(*memory, expected);
  const Json written = write_session_memory(*memory);
  EXPECT_EQ(written.size(), 18u);
  EXPECT_TRUE(written.at("plan").is_null());
  EXPECT_TRUE(written.at("goal_completed").is_null());
  EXPECT_EQ(written.at("plan_sync_to_cli"), true);
  EXPECT_EQ(written.at("plan_status"), "none");
  EXPECT_EQ(written.at("plan_sync_policy"), "milestones");
  // Both sides are JSON values, so this compares contents and not key order or spacing.
  EXPECT_EQ(written.at("client_ir"),
            zelk::testing::parse_json(R"({"constraints":[],"files":[],"force_read_first":false,)"
                  R"("goal":"","is_repair":false,"need_tools":false,)"
                  R"("steps":[],"tool_hints":[]})"));
}

// The stored form of a memory with every field set: each record's keys in byte order, text
// escaped and ill-formed UTF-8 replaced the way the stored bodies always had them.
TEST(SessionMemoryRecord, WritesEveryFieldByteForByte) {
  // No messages are needed here. The sample already fills many fields, and the lines below set the
  // others or add second list entries, so that both set and unset optionals occur in the output.
  SessionMemory m = testing::sample_conversation(0).session_memory;
  m.official_scheme_id = "scheme \"7\"";
  m.linked_goal_summary = "tab\there";
  m.goal_status_message = "bad \xff byte";
  m.goal_blocked_reason = "ctl \x01";
  m.scout_digest.open_questions = {"why?"};
  m.scout_digest.risks = {"r1", "r2"};
  m.scout_digest.notes = {""};
  m.scout_digest.verify_hints = {"make test"};
  m.scout_digest.updated_at = "2025-03-04T05:06:07+00:00";
  m.scout_digest.source = "web_search";
  // Its id, paths and hint are unset and must be written as null, while the sample's first
  // candidate has all three.
  m.scout_digest.candidates.push_back({std::nullopt, "bare", "low", std::nullopt, std::nullopt});
  m.scout_digest.sources.push_back({"T", "https://example.invalid/2", "snippet"});
  m.client_ir.steps = {"a", "b"};
  m.client_ir.files = {"src/x.cpp"};
  m.client_ir.constraints = {"no net"};
  m.peer_plans.push_back({"peer-2", "r", "k", "Done", 0, 0, "", "", "t", "u"});
  const std::string expected =
      R"({"active_peer_plan_id":"peer-1","client_ir":{"constraints":["no net"],)"
      R"("files":["src/x.cpp"],"force_read_first":true,"goal":"Repair previous failed tool turn",)"
      R"("is_repair":true,"need_tools":true,"steps":["a","b"],"tool_hints":["zelk_read_file"]},)"
      R"("goal":"Tests grün","goal_blocked_reason":"ctl \u0001","goal_completed":false,)"
      R"("goal_id":"goal-3","goal_revision":3,"goal_status_message":"bad � byte",)"
      R"("linked_goal_summary":"tab\there","mission_done_when":"cargo test passes",)"
      R"("official_scheme_id":"scheme \"7\"","peer_plans":[{"completed_steps":5,)"
      R"("id":"peer-1","imported_at":"2025-03-04T05:00:00+00:00",)"
      R"("kind":"codex","last_sync_at":"","role":"builder","source":"/tmp/s.jsonl",)"
      R"("status":"Ready","step_count":4,"summary":"summary"},{"completed_steps":0,)"
      R"("id":"peer-2","imported_at":"t","kind":"k","last_sync_at":"u",)"
      R"("role":"r","source":"","status":"Done","step_count":0,"summary":""}],)"
      R"("plan":"1. Lire\n2. Écrire","plan_status":"executing","plan_steps":[{"detail":"fait",)"
      R"("id":"s1","status":"completed","title":"Lire le code"},{"detail":null,)"
      R"("id":"s2","status":"in_progress","title":"Écrire le test"}],)"
      R"("plan_sync_policy":"always","plan_sync_to_cli":true,)"
      R"("scout_digest":{"candidates":[{"confidence":"high",)"
      R"("disposition_hint":"fix","id":"c1","paths":["a"],"summary":"stale entries"},)"
      R"({"confidence":"low","disposition_hint":null,"id":null,"paths":null,)"
      R"("summary":"bare"}],"confidence":"medium","goal":"缓存","notes":[""],)"
      R"("open_questions":["why?"],"parse_quality":"structured","paths":[{"confidence":null,)"
      R"("path":"src/cache.rs","reason":"入口"}],"risks":["r1","r2"],)"
      R"("schema_version":1,"source":"web_search","sources":[{"snippet":null,)"
      R"("title":"Doc","url":"https://example.invalid/ü"},{"snippet":"snippet",)"
      R"("title":"T","url":"https://example.invalid/2"}],"updated_at":"2025-03-04T05:06:07+00:00",)"
      R"("verify_hints":["make test"]}})";
  // Keys are sorted inside each nested record too, which is why `completed_steps` comes before
  // `id`. Non-ASCII text stays as it is, while the quote, the tab and the control character are
  // escaped.
  EXPECT_EQ(zelk::json::dump_compact(write_session_memory(m)), expected);
  auto back = session_memory_from_value(zelk::testing::parse_json(expected));
  ASSERT_TRUE(back) << back.error();
  // Writing replaced the stray `\xff` with U+FFFD, whose UTF-8 bytes are `ef bf bd`. The original
  // byte cannot be recovered from the text, so the expected record must take the replacement
  // before the comparison.
  m.goal_status_message = "bad \xef\xbf\xbd byte";
  EXPECT_EQ(*back, m);
}

// `always` is element 11 and plan sync would be element 12. Leaving it off must give the reading
// default, true, and not the false of a default-built memory.
TEST(SessionMemoryRecord, ArrayStoppingAfterElevenFieldsKeepsSyncOn) {
  auto memory = session_memory_from_value(
      zelk::testing::parse_json(R"(["p","draft",[],"g","goal-1",1,{},null,null,{},"always"])"));
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_EQ(memory->plan_status, PlanStatus::draft);
  EXPECT_EQ(memory->plan_sync_policy, PlanSyncPolicy::always);
  EXPECT_TRUE(memory->plan_sync_to_cli);
}

// False must not be folded into null: a goal marked as not completed is different from one with no
// answer. Each state is sent through reader and writer.
TEST(SessionMemoryRecord, GoalCompletedKeepsThreeStates) {
  for (auto [input, expected] : {std::pair{"null", Json(nullptr)}, std::pair{"false", Json(false)},
                                 std::pair{"true", Json(true)}}) {
    auto memory =
        session_memory_from_value(zelk::testing::parse_json(std::string(R"({"goal_completed":)") + input + "}"));
    ASSERT_TRUE(memory) << memory.error();
    EXPECT_EQ(write_session_memory(*memory).at("goal_completed"), expected) << input;
  }
}

TEST(PlanRecords, StepAndSlotDefaultsAreWrittenBack) {
  auto step = plan_step_from_value(zelk::testing::parse_json(R"({"id":"s1","title":"Lire","status":"pending"})"));
  ASSERT_TRUE(step) << step.error();
  EXPECT_EQ(write_plan_step(*step),
            zelk::testing::parse_json(R"({"detail":null,"id":"s1","status":"pending","title":"Lire"})"));
  // The slot has no summary or source, and both read as empty text. It has 5 completed steps out
  // of 2 and still reads, so the two counts are not checked against each other.
  auto slot = peer_plan_slot_from_value(
      zelk::testing::parse_json(R"({"id":"p","role":"r","kind":"k","status":"Ready","step_count":2,)"
            R"("completed_steps":5,"imported_at":"a","last_sync_at":""})"));
  ASSERT_TRUE(slot) << slot.error();
  EXPECT_EQ(slot->summary, "");
  EXPECT_EQ(slot->source, "");
  // The defaults are now written out as real keys, and reading them again must give an equal slot.
  EXPECT_EQ(peer_plan_slot_from_value(write_peer_plan_slot(*slot)).value(), *slot);
}

TEST(PlanRecords, ListReadersStopAtTheFirstBadElement) {
  // The first step is valid, yet the result is an error and not a list of one. `done` is no step
  // status; the accepted word is `completed`.
  auto steps = read_plan_step_list(zelk::testing::parse_json(
      R"([{"id":"a","title":"t","status":"pending"},{"id":"b","title":"t","status":"done"}])"));
  ASSERT_FALSE(steps);
  // Finding the text at position 0 makes this a prefix test, so the list of accepted names after
  // it is left open here.
  EXPECT_EQ(steps.error().rfind("unknown variant `done`", 0), 0u) << steps.error();
}

}  // namespace
}  // namespace zelk::conversation
