// The reviewer's pure parts: when a review fires, what the fixed rules find, the pack a
// reviewer model reads, and how a verdict is reached.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "text/utf8.h"
#include "turn/review_pack.h"
#include "turn/review_trigger.h"
#include "turn/review_verdict.h"

namespace zelk::turn {
namespace {

using Strings = std::vector<std::string>;

// Calls the review functions with hand-made values, with no fixture, service or model behind them.
// The values follow a review's path: signals about a tool batch decide the trigger, the fixed
// rules turn the calls into findings, trigger and findings go into the pack, and a reply or the
// findings alone become a verdict. Tables of cases cover the choices, while exact texts and sizes
// pin what is written and where it is cut. The helper here makes the signals for one batch, with a
// request text that asks for no review.
ReviewSignals batch(Strings names, Strings outputs) {
  ReviewSignals s;
  s.user_text = "add a flag";
  s.tool_names = std::move(names);
  // Sized from the moved-to list, since names is already moved from. Arguments stay parallel to
  // the names, while outputs may be shorter, which one case uses for a missing output.
  s.tool_arguments.assign(s.tool_names.size(), "{}");
  s.tool_outputs = std::move(outputs);
  return s;
}

// The smallest batch that counts as a successful mutation. With no other signal it triggers the
// first-mutation review, so cases change single fields from here.
ReviewSignals write_batch() {
  return batch({"zelk_write_file"}, {"wrote 12 bytes"});
}

// The signals are a function, so each row can start from a helper and change a few fields; the
// name is printed when the row fails.
struct TriggerCase {
  const char* name;
  std::function<ReviewSignals()> signals;
  ReviewKind expected;
};

// Many rows meet the conditions of two rules at once, so they fix the order of the rules as well
// as the rules themselves. Reordering the checks in decide_review_trigger can break a row even
// when each check is still right.
TEST(ReviewTrigger, FirstMatchingRuleDecides) {
  const std::vector<TriggerCase> cases = {
      {"a batch of reads is suppressed",
       [] {
         return batch({"zelk_read_file", "zelk_grep"}, {"a", "b"});
       },
       ReviewKind::suppressedLow},
      {"a review request with earlier mutations reviews even a batch of reads",
       [] {
         // The count concerns earlier mutations; this batch has none. The next row drops the count
         // and nothing else, and the request no longer fires.
         auto s = batch({"zelk_read_file"}, {"a"});
         s.user_text = "please review this";
         s.mutation_count = 1;
         return s;
       },
       ReviewKind::userNamedReview},
      {"a review request without any mutation and outside a claim does not",
       [] {
         auto s = batch({"zelk_read_file"}, {"a"});
         s.user_text = "please review this";
         return s;
       },
       ReviewKind::suppressedLow},
      {"a high-risk call pending beats a batch of reads",
       [] {
         auto s = batch({"zelk_read_file"}, {"a"});
         s.high_risk_pending = true;
         return s;
       },
       ReviewKind::sparseRiskGate},
      {"the gate with no batch at all",
       [] {
         // No tools at all: the gate depends on the pending call and not on what has already run.
         ReviewSignals s;
         s.high_risk_pending = true;
         return s;
       },
       ReviewKind::sparseRiskGate},
      {"the first successful write", write_batch, ReviewKind::firstMutationBatch},
      {"a failed write is no mutation", [] { return batch({"zelk_write_file"}, {"exit code 1"}); },
       ReviewKind::suppressedLow},
      {"a failed write with a failed verify run",
       [] {
         // The row above has the same failed write and is suppressed, so the failed verify run is
         // enough by itself and needs no successful mutation.
         auto s = batch({"zelk_write_file"}, {"exit code 1"});
         s.verify_failed = true;
         return s;
       },
       ReviewKind::verifyFailBeforeRewrite},
      {"a failed verify run beats the first write",
       [] {
         // Both the verify rule and the first-write rule fit here, and the verify rule must be
         // asked first.
         auto s = write_batch();
         s.verify_failed = true;
         return s;
       },
       ReviewKind::verifyFailBeforeRewrite},
      {"a write whose output is missing counts as mutated",
       [] { return batch({"zelk_write_file"}, {}); }, ReviewKind::firstMutationBatch},
      {"after a recompute, the second pass",
       [] {
         // The first review has to be marked done, or the first-mutation rule would take this
         // batch before the second pass is considered.
         auto s = write_batch();
         s.first_mutation_review_done = true;
         s.recompute_pending = true;
         s.reviews_run = 1;
         return s;
       },
       ReviewKind::recomputeSecondPass},
      {"no second pass without a recompute pending",
       [] {
         auto s = write_batch();
         s.first_mutation_review_done = true;
         s.reviews_run = 1;
         return s;
       },
       ReviewKind::suppressedLow},
      {"only one second pass",
       [] {
         auto s = write_batch();
         s.first_mutation_review_done = true;
         s.recompute_pending = true;
         // One review run is below the cap of two, so it is this count that stops the pass.
         s.second_passes = 1;
         s.reviews_run = 1;
         return s;
       },
       ReviewKind::suppressedLow},
      {"two reviews cap both the first and the second pass",
       [] {
         // The first review is not marked done and a recompute is pending, so either pass could
         // fire; two reviews already run hold back both.
         auto s = write_batch();
         s.recompute_pending = true;
         s.reviews_run = 2;
         return s;
       },
       ReviewKind::suppressedLow},
      {"paths differing only in case or blank count once",
       [] {
         auto s = write_batch();
         s.first_mutation_review_done = true;
         // Case is folded and the blank entry dropped, leaving src/a.rs and src/b.rs: two paths,
         // one short of the three a multi-file batch needs.
         s.mutated_paths = {"src/A.rs", "src/a.rs", "  ", "src/b.rs"};
         return s;
       },
       ReviewKind::suppressedLow},
      {"three distinct paths are a multi-file batch, past the cap too",
       [] {
         auto s = write_batch();
         s.reviews_run = 2;
         // Trimming and folding make the first two entries one path, which leaves a, b and c:
         // exactly three. The two reviews already run do not hold this rule back.
         s.mutated_paths = {"src/A.rs", " src/a.rs ", "src/b.rs", "src/c.rs"};
         return s;
       },
       ReviewKind::multiFileBatch},
      {"many paths but a batch of reads",
       [] {
         // Three paths would be enough, but they come from earlier work; a batch that only reads
         // is suppressed before they count.
         auto s = batch({"zelk_git_status"}, {"clean"});
         s.mutated_paths = {"a", "b", "c"};
         return s;
       },
       ReviewKind::suppressedLow},
      {"the claim point after mutations",
       [] {
         // A claim comes with no batch, so the earlier mutations alone decide whether the
         // checklist is due.
         ReviewSignals s;
         s.claim_context = true;
         s.mutation_count = 1;
         return s;
       },
       ReviewKind::claimCompleteChecklist},
      {"the claim point with a review request",
       [] {
         // The checklist would fit as well; the user's request is the stronger rule.
         ReviewSignals s;
         s.user_text = "Code review please";
         s.claim_context = true;
         s.mutation_count = 1;
         return s;
       },
       ReviewKind::userNamedReview},
      {"the claim point without mutations",
       [] {
         ReviewSignals s;
         s.claim_context = true;
         return s;
       },
       ReviewKind::suppressedLow},
  };
  for (const auto& c : cases) {
    // Compared by name so that a failure prints words and not enum numbers.
    EXPECT_EQ(review_kind_name(decide_review_trigger(c.signals()).kind),
              review_kind_name(c.expected))
        << c.name;
  }
}

// Complements the table above: there the kind is chosen, here each kind must carry its fixed text,
// level and grade.
TEST(ReviewTrigger, EachKindCarriesItsReasonLevelAndGrade) {
  // Expected values are strings, which pins the names given out for kind, level and grade along
  // with the choice itself.
  struct Row {
    std::function<ReviewSignals()> signals;
    std::string kind, reason, level, grade;
    bool fires;
  };
  // The text alone decides between two kinds: one that mentions a review gives the named review,
  // any other the checklist.
  auto claim = [](std::string text) {
    ReviewSignals s;
    s.user_text = std::move(text);
    s.claim_context = true;
    s.mutation_count = 1;
    return s;
  };
  // The level does not tell whether a review fires: the checklist and the suppressed kind are both
  // l0Rules, but only the checklist fires, so callers need the fires field.
  const std::vector<Row> rows = {
      {write_batch, "firstMutationBatch", "first mutation batch landed \u2014 mid-cycle L1",
       "l1ShortCross", "xhigh", true},
      {[] {
         auto s = write_batch();
         s.first_mutation_review_done = true;
         s.recompute_pending = true;
         return s;
       },
       "recomputeSecondPass", "post-recompute second knife (capped)", "l1ShortCross", "xhigh",
       true},
      {[] {
         ReviewSignals s;
         s.high_risk_pending = true;
         return s;
       },
       "sparseRiskGate", "sparse high-risk tool gate", "l1ShortCross", "xhigh", true},
      {[] {
         // Marking the first review done keeps the first-mutation rule out, so the three paths are
         // what fires.
         auto s = write_batch();
         s.first_mutation_review_done = true;
         s.mutated_paths = {"a", "b", "c"};
         return s;
       },
       "multiFileBatch", "multi-file mutation batch (\u22653)", "l2DeepCross", "high", true},
      {[] {
         // The batch holds a failed command and no write, so this kind does not depend on a write
         // tool being present.
         auto s = batch({"zelk_terminal_exec"}, {"exit code 1"});
         s.verify_failed = true;
         return s;
       },
       "verifyFailBeforeRewrite", "verify failed \u2014 short review before rewrite",
       "l1ShortCross", "high", true},
      {[&] { return claim("review this"); }, "userNamedReview", "user requested review",
       "l2DeepCross", "high", true},
      {[&] { return claim("add a flag"); }, "claimCompleteChecklist",
       "claim-complete checklist before user-visible done", "l0Rules", "high", true},
      {[] { return batch({"zelk_read_file"}, {"x"}); }, "suppressedLow", "low seam suppressed",
       "l0Rules", "low", false},
  };
  for (const auto& row : rows) {
    const ReviewTrigger t = decide_review_trigger(row.signals());
    EXPECT_EQ(review_kind_name(t.kind), row.kind);
    EXPECT_EQ(t.reason, row.reason) << row.kind;
    EXPECT_EQ(review_level_name(t.level), row.level) << row.kind;
    EXPECT_EQ(review_grade_name(t.grade), row.grade) << row.kind;
    EXPECT_EQ(t.fires, row.fires) << row.kind;
  }
}

TEST(ReviewFindings, FixedRulesPerCall) {
  // Names, arguments and outputs are parallel by position, and the last two may be shorter than
  // the names. An empty expected list means that no rule applies.
  struct Case {
    const char* name;
    Strings names, arguments, outputs;
    bool prior_read;
    Strings expected;
  };
  const std::string no_read =
      "Mutated without a prior successful read/list this turn \u2014 re-read targets before "
      "more writes.";
  const std::string shell_risk =
      "Destructive/shell risk detected \u2014 stop and confirm before proceeding.";
  // An output of blanks and a line break is as empty as a missing one. When a write breaks two
  // rules, the finding about its result comes before the one about the missing read. In the row of
  // three calls, the read between the two writes does not clear the second: prior_read is false,
  // so both writes get the finding. The shell rule looks at the command, so "rm -rf build" is
  // reported and "ls" is not, and a forced push, which is no shell call, gives nothing.
  const std::vector<Case> cases = {
      {"a clean write after a read", {"zelk_write_file"}, {"{}"}, {"ok"}, true, {}},
      {"a failed write",
       {"zelk_write_file"},
       {"{}"},
       {"Error: permission denied"},
       true,
       {"Mutation tool zelk_write_file failed \u2014 do not claim success."}},
      {"an empty write result",
       {"zelk_edit_file"},
       {"{}"},
       {"  \n"},
       true,
       {"Empty mutation result for zelk_edit_file."}},
      {"a missing output counts as empty, and no read before",
       {"zelk_write_file"},
       {},
       {},
       false,
       {"Empty mutation result for zelk_write_file.", no_read}},
      {"one finding per write without a read",
       {"zelk_write_file", "zelk_read_file", "zelk_apply_diff"},
       {"{}", "{}", "{}"},
       {"ok", "text", "ok"},
       false,
       {no_read, no_read}},
      {"a destructive shell command",
       {"zelk_terminal_exec"},
       {R"({"command":"rm -rf build"})"},
       {"done"},
       true,
       {shell_risk}},
      {"a harmless shell command",
       {"zelk_terminal_exec"},
       {R"({"command":"ls"})"},
       {"a"},
       true,
       {}},
      {"a forced push is risky but not a shell",
       {"zelk_git_push"},
       {R"({"force":true})"},
       {"ok"},
       true,
       {}},
  };
  // The lists are compared whole, so order and repeats count as well as the texts.
  for (const auto& c : cases) {
    EXPECT_EQ(collect_rule_findings(c.names, c.arguments, c.outputs, c.prior_read), c.expected)
        << c.name;
  }
}

// Lets a pack test vary the level, which sets the size cap, with the other fields fixed. The
// values are given by position, so reordering the fields of ReviewTrigger means changing this
// line.
ReviewTrigger trigger_at(ReviewLevel level) {
  return {"why", true, ReviewGrade::high, level, ReviewKind::userNamedReview};
}

TEST(ReviewPack, LinesInOrder) {
  const ReviewPack pack = build_review_pack(
      {"first mutation batch landed \u2014 mid-cycle L1", true, ReviewGrade::xhigh,
       ReviewLevel::l1ShortCross, ReviewKind::firstMutationBatch},
      "  fix the parser \n", {"src/a.cpp"}, {"wrote 3 lines"}, std::string("FAILED test_x"),
      {"Empty mutation result for zelk_edit."});
  // The whole text is compared, so the order of the sections, the heading wording and the lack of
  // a final line break are all fixed. The blanks around the task are trimmed on the way in.
  EXPECT_EQ(pack.text,
            "## REVIEW_PACK (silent mid-cycle \u00b7 firstMutationBatch \u00b7 l1ShortCross)\n"
            "Seam grade: xhigh. first mutation batch landed \u2014 mid-cycle L1\n"
            "Task: fix the parser\n"
            "### Paths\n"
            "- src/a.cpp\n"
            "### Diff / tool summaries\n"
            "- wrote 3 lines\n"
            "### Verify failure head\n"
            "FAILED test_x\n"
            "### L0 rule findings\n"
            "- Empty mutation result for zelk_edit.\n"
            "### Instructions\n"
            "You are a silent cross-check reviewer (not the executor). Reply ONLY with:\n"
            "DISPOSITION: keep|recompute\n"
            "NOTES:\n"
            "- at most 5 short bullets (path wrong, missed call site, safety, logic hole)\n"
            "No style nits. No full rewrite. Prefer recompute when evidence is weak.");
  EXPECT_EQ(review_kind_name(pack.kind), "firstMutationBatch");
  EXPECT_EQ(review_level_name(pack.level), "l1ShortCross");
}

TEST(ReviewPack, EmptyPartsAreLeftOutAndABlankTaskPointsAtTheConversation) {
  // The failure is present but empty, and it is treated like none at all. The searched text runs
  // from the task line straight to the instructions, so any heading left without content would
  // break the match.
  const ReviewPack pack =
      build_review_pack(trigger_at(ReviewLevel::l2DeepCross), " \t", {}, {}, std::string(), {});
  EXPECT_NE(pack.text.find("\nTask: (see conversation)\n### Instructions\n"), std::string::npos)
      << pack.text;
}

// Each part has its own limit: 240 characters of task, 16 paths, 12 summaries of up to 400
// characters, 2000 of the failure and 8 findings. Twenty numbered entries per list go past each
// count, so the last one kept and the first one dropped can both be looked up.
TEST(ReviewPack, PartsAreBounded) {
  Strings paths, summaries, findings;
  for (int i = 0; i < 20; ++i) {
    paths.push_back("p" + std::to_string(i));
    summaries.push_back("s" + std::to_string(i));
    findings.push_back("f" + std::to_string(i));
  }
  summaries[0] = std::string(500, 'y');
  const std::string task(300, 't');
  // The marker sits just past the 2000 characters that are kept, so finding it would mean that the
  // limit had moved or that the end was kept instead of the head.
  const std::string failure = std::string(2000, 'v') + "TAIL";
  // The parts that survive their own limits come to far less than this level's total cap, so
  // nothing here is cut by the pack's overall size.
  const ReviewPack pack = build_review_pack(trigger_at(ReviewLevel::l3FullPlusJudge), task, paths,
                                            summaries, failure, findings);
  // The line break after the last letter shows that the cut falls at exactly 240; a longer task
  // line would not match.
  EXPECT_NE(pack.text.find("Task: " + std::string(240, 't') + "\n"), std::string::npos);
  EXPECT_NE(pack.text.find("- p15\n"), std::string::npos);
  EXPECT_EQ(pack.text.find("- p16\n"), std::string::npos);
  EXPECT_NE(pack.text.find("- s11\n"), std::string::npos);
  EXPECT_EQ(pack.text.find("- s12\n"), std::string::npos);
  EXPECT_NE(pack.text.find("- " + std::string(400, 'y') + "\n"), std::string::npos);
  EXPECT_EQ(pack.text.find(std::string(401, 'y')), std::string::npos);
  // The next heading follows directly after the 2000 letters, so no mark is added where the
  // failure was cut.
  EXPECT_NE(pack.text.find(std::string(2000, 'v') + "\n### L0"), std::string::npos);
  EXPECT_EQ(pack.text.find("TAIL"), std::string::npos);
  EXPECT_NE(pack.text.find("- f7\n"), std::string::npos);
  EXPECT_EQ(pack.text.find("- f8\n"), std::string::npos);
  // The pack keeps every finding it was given.
  EXPECT_EQ(pack.findings, findings);
}

TEST(ReviewPack, CappedByLevelInBytesOnACharacterBoundary) {
  // Three-byte characters, so a cut at a byte count falls inside one.
  std::string long_text;
  // Each round adds three bytes, two for the dot and one for the letter, 60000 in all. A byte cut
  // can therefore land inside a dot.
  for (int i = 0; i < 20000; ++i) long_text += "\u00b7a";
  // 1200 is a multiple of three, so each summary starts out as whole characters and any broken one
  // must come from the pack's own cut.
  const Strings summaries(12, long_text.substr(0, 1200));
  const std::optional<std::string> failure = long_text;
  struct Row {
    ReviewLevel level;
    std::size_t cap;
  };
  for (const Row row : {Row{ReviewLevel::l1ShortCross, 8000}, Row{ReviewLevel::l2DeepCross, 16000},
                        Row{ReviewLevel::l3FullPlusJudge, 48000}}) {
    // Sixteen paths of 3000 bytes come to 48000 before any heading or bullet, so even the largest
    // cap is exceeded and each level has to cut.
    Strings paths(16, long_text.substr(0, 3000));
    const ReviewPack pack =
        build_review_pack(trigger_at(row.level), "task", paths, summaries, failure, {});
    // The closing ellipsis takes three bytes. With the 8000 cap, a size of 8000 to 8002 means that
    // 7997 to 7999 bytes of the pack were kept, which leaves room to step back to a character
    // boundary.
    EXPECT_LE(pack.text.size(), row.cap + 2) << review_level_name(row.level);
    EXPECT_GE(pack.text.size(), row.cap) << review_level_name(row.level);
    EXPECT_TRUE(pack.text.ends_with("\u2026"));
    // Half a dot left at the cut would make the text invalid, which a size check cannot see.
    EXPECT_TRUE(text::is_valid_utf8(pack.text)) << review_level_name(row.level);
  }
  Strings paths(16, long_text);
  const ReviewPack rules =
      build_review_pack(trigger_at(ReviewLevel::l0Rules), "task", paths, {}, std::nullopt, {});
  // The rules level has no cap: sixteen paths of 60000 bytes are 960000, and the text still
  // reaches its last instruction. It also shows that single paths are not shortened.
  EXPECT_GT(rules.text.size(), 16u * long_text.size());
  EXPECT_TRUE(rules.text.ends_with("Prefer recompute when evidence is weak."));
}

TEST(ReviewPack, MidCycleNote) {
  ReviewVerdict verdict;
  verdict.kind = ReviewKind::sparseRiskGate;
  const std::string head =
      "Host mid-cycle review (silent \u00b7 sparseRiskGate): disposition=recompute.\n"
      "Fix the issues below before claiming done. Do not narrate that a reviewer exists.\n";
  // Without notes the message still has to give the model something to do, so a general
  // instruction stands in for them.
  EXPECT_EQ(build_mid_cycle_review_note(verdict),
            head + "- Re-read mutated paths, fix root cause, re-verify with tools.");
  // Real notes replace the general instruction and are not added to it. They are joined by line
  // breaks, with none after the last.
  verdict.notes = {"path wrong", "missed caller"};
  EXPECT_EQ(build_mid_cycle_review_note(verdict), head + "- path wrong\n- missed caller");
}

TEST(ReviewPack, ClaimCompleteChecklist) {
  // With nothing to report, the path list says so in words and the missing evidence comes with an
  // instruction.
  EXPECT_EQ(build_claim_complete_checklist({}, false, {}),
            "Host claim-complete checklist (silent):\n"
            "1) Confirm every claimed path was actually mutated: (none tracked)\n"
            "2) Verify evidence present: NO \u2014 run tests or browser snapshot before claiming "
            "done\n"
            "3) No empty TODO shells or fake completion claims.");
  Strings paths;
  // Nine paths against a limit of eight, and below it four findings against a limit of three, so
  // each list loses exactly its last entry.
  for (int i = 0; i < 9; ++i) paths.push_back("f" + std::to_string(i));
  const std::string text = build_claim_complete_checklist(paths, true, {"a", "b", "c", "d"});
  // The line break right after f7 shows that f8 was dropped and that no mark of the cut follows.
  EXPECT_NE(text.find("mutated: f0, f1, f2, f3, f4, f5, f6, f7\n"), std::string::npos) << text;
  EXPECT_NE(text.find("2) Verify evidence present: yes\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("claims.\n\u2022 a\n\u2022 b\n\u2022 c")) << text;
}

// Reads replies that follow the requested form loosely. Whatever the reply says, kind and level
// are handed through from the caller and the verdict is not marked as coming from rules alone.
TEST(ReviewVerdict, ParsesTheDispositionAndBulletNotes) {
  struct Case {
    const char* reply;
    bool recompute;
    Strings notes;
  };
  // A stated "DISPOSITION: keep", with one blank or none, outweighs the word recompute later in
  // the reply. With two blanks it is not recognised, so the word further down decides and the
  // result is a recompute. A reply with neither word keeps. A note needs a dash or bullet followed
  // by a blank and some text: of "- a", "-d", "*e" and "- ", only the first counts. Carriage
  // returns and extra blanks are trimmed, and after five notes the rest are dropped.
  const std::vector<Case> cases = {
      {"DISPOSITION: keep\nNOTES:\n- recompute the cache key", false, {"recompute the cache key"}},
      {"Recompute.", true, {}},
      {"disposition:recompute", true, {}},
      {"DISPOSITION:  keep\nwe could recompute", true, {}},
      {"DISPOSITION: keep\nor recompute", false, {}},
      {"DISPOSITION:keep recompute", false, {}},
      {"looks fine", false, {}},
      {"DISPOSITION: recompute\r\nNOTES:\r\n- a\r\n  \u2022 b  \r\n-   c\n-d\n*e\n- \n-\n",
       true,
       {"a", "b", "c"}},
      {"- one\n- two\n- three\n- four\n- five\n- six\n- seven",
       false,
       {"one", "two", "three", "four", "five"}},
  };
  for (const auto& c : cases) {
    const ReviewVerdict v = parse_review_disposition(c.reply, ReviewKind::firstMutationBatch,
                                                     ReviewLevel::l1ShortCross);
    EXPECT_EQ(v.recompute, c.recompute) << c.reply;
    EXPECT_EQ(v.notes, c.notes) << c.reply;
    EXPECT_FALSE(v.rules_only);
    EXPECT_EQ(v.kind, ReviewKind::firstMutationBatch);
    EXPECT_EQ(v.level, ReviewLevel::l1ShortCross);
  }
  const std::string long_note(300, 'n');
  // The marker is removed before the length is measured, so 200 letters remain of the 300 and the
  // dash takes none of the room.
  const ReviewVerdict v = parse_review_disposition("- " + long_note, ReviewKind::firstMutationBatch,
                                                   ReviewLevel::l1ShortCross);
  EXPECT_EQ(v.notes, Strings{std::string(200, 'n')});
  // Cut by characters, not bytes.
  std::string wide;
  for (int i = 0; i < 250; ++i) wide += "\u00e9";
  const ReviewVerdict w = parse_review_disposition("\u2022 " + wide, ReviewKind::firstMutationBatch,
                                                   ReviewLevel::l1ShortCross);
  ASSERT_EQ(w.notes.size(), 1u);
  // Each character here takes two bytes, so 200 characters are 400 bytes. A limit counted in bytes
  // would have left 200.
  EXPECT_EQ(w.notes[0].size(), 400u);
}

// The same finding can weigh differently on the two paths, so each row is judged once alone and
// once merged into a reply that said keep.
TEST(ReviewVerdict, RulesOnlyAndMergedFindings) {
  const auto kind = ReviewKind::firstMutationBatch;
  const auto level = ReviewLevel::l1ShortCross;
  struct Case {
    std::string finding;
    bool rules_recompute;
    bool merge_recompute;
  };
  // An empty result asks for a recompute when the rules stand alone but does not overturn a
  // model's keep; the failure, risk and missing-read findings do both. A text that matches no
  // rule's wording changes neither, yet still becomes a note. The weight rests on the wording, so
  // rewording a finding means checking this table.
  const std::vector<Case> cases = {
      {"Empty mutation result for zelk_write_file.", true, false},
      {"Mutation tool zelk_write_file failed \u2014 do not claim success.", true, true},
      {"High-risk tool pending \u2014 confirm scope before execute.", true, true},
      {"Destructive/shell risk detected \u2014 stop and confirm before proceeding.", true, true},
      {"Mutated without a prior successful read/list this turn", true, true},
      {"a remark", false, false},
  };
  // The shared starting verdict. It is merged anew for each row, so merge_rule_findings must
  // return a new verdict and leave this one alone.
  const ReviewVerdict keep = parse_review_disposition("DISPOSITION: keep\n- fine", kind, level);
  for (const auto& c : cases) {
    const ReviewVerdict rules = rules_only_verdict({c.finding}, kind, level);
    EXPECT_EQ(rules.recompute, c.rules_recompute) << c.finding;
    EXPECT_TRUE(rules.rules_only);
    EXPECT_EQ(rules.notes, Strings{c.finding});
    const ReviewVerdict merged = merge_rule_findings(keep, {c.finding});
    EXPECT_EQ(merged.recompute, c.merge_recompute) << c.finding;
    // A model did answer, so merging findings in does not turn the verdict into one made from
    // rules alone.
    EXPECT_FALSE(merged.rules_only);
    EXPECT_EQ(merged.notes, (Strings{c.finding, "fine"}));
  }
  // A recompute stays one whatever the findings, and no findings change nothing.
  const ReviewVerdict recompute = parse_review_disposition("recompute\n- x", kind, level);
  // The remark could not cause a recompute by itself; the one already decided has to survive the
  // merge.
  EXPECT_TRUE(merge_rule_findings(recompute, {"a remark"}).recompute);
  const ReviewVerdict same = merge_rule_findings(keep, {});
  EXPECT_EQ(same.notes, keep.notes);
  EXPECT_FALSE(same.recompute);
  // Findings come first; five notes in all.
  const Strings six = {"1", "2", "3", "4", "5", "6"};
  EXPECT_EQ(rules_only_verdict(six, kind, level).notes, (Strings{"1", "2", "3", "4", "5"}));
  // Five findings fill every place, so the model's own note "fine" is pushed out; with two
  // findings, as below, it still fits in third place.
  EXPECT_EQ(merge_rule_findings(keep, {"1", "2", "3", "4", "5"}).notes,
            (Strings{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(merge_rule_findings(keep, {"1", "2"}).notes, (Strings{"1", "2", "fine"}));
}

}  // namespace
}  // namespace zelk::turn
