// The silent reviewer at the three review points of a turn: what each point hands over,
// what it feeds back to the working model, and the record it keeps and sends.
#include "turn/reviewer_points.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "conversation/records.h"
#include "protocol/event_sink.h"
#include "provider/messages.h"
#include "text/utf8.h"
#include "text/uuid.h"
#include "turn/heuristics.h"
#include "turn/review_pack.h"
#include "turn/review_seam.h"
#include "turn/review_sidechain.h"
#include "turn/review_trigger.h"
#include "turn/review_verdict.h"
#include "turn/turn_run.h"

namespace zelk::turn {
namespace {

constexpr std::size_t kToolOutputChars = 200;
// Limits the pack text only; the bracketed heading comes on top.
constexpr std::size_t kSeamMessageChars = 1800;
// Must keep a word from the rules list, here "high-risk": rules_only_verdict finds it and asks for
// the recompute that makes the gate send its note.
constexpr std::string_view kHighRiskFinding =
    "High-risk tool pending \u2014 confirm scope before execute.";
constexpr std::string_view kNoVerifyNote = "NO verify evidence before claim-complete";

// A wrap to 0 would reopen reviews that the cap or the single second pass has closed.
void saturating_add(std::uint32_t& counter) {
  if (counter < std::numeric_limits<std::uint32_t>::max()) ++counter;
}

// Copies the turn-wide part. The batch lists and the verify, claim and high-risk flags keep their
// defaults, and each review point sets just its own.
ReviewSignals turn_signals(const TurnSettings& turn, const ReviewerState& state) {
  ReviewSignals s;
  s.user_text = turn.message;
  s.mutated_paths = state.mutated_paths;
  s.mutation_count = state.mutation_count;
  s.reviews_run = state.reviews_run;
  s.second_passes = state.second_passes;
  s.first_mutation_review_done = state.first_mutation_review_done;
  s.recompute_pending = state.recompute_pending;
  return s;
}

// Grade and level come from the trigger, the outcome from the verdict. The optional parts stay
// unset for the caller to fill.
ReviewSeamRecord seam_record(const ReviewTrigger& trigger, const ReviewVerdict& verdict) {
  ReviewSeamRecord record;
  record.seam = trigger.kind;
  record.grade = trigger.grade;
  record.level = trigger.level;
  record.recompute = verdict.recompute;
  record.rules_only = verdict.rules_only;
  record.notes = verdict.notes;
  return record;
}

// Stores the record before looking for a listener, so it is kept even when no event can be sent.
void append_seam(TurnEngineContext& ctx, const TurnSettings& turn, ReviewerState& state,
                 const ReviewSeamRecord& record) {
  state.seams.push_back(review_seam_to_json(record));
  if (!ctx.events) return;
  protocol::emit_event(*ctx.events, "agent-reviewer-seam",
                       {{"conversation_id", turn.conversation_id},
                        {"request_id", turn.request_id},
                        {"event", state.seams.back()}});
}

void feed_back(std::vector<provider::ChatRequestMessage>& messages, std::string text) {
  messages.push_back({"system", std::move(text), {}, {}, {}});
}

// Kinds whose pack text may go to the working model. A review the user asked for is not among
// them, though its recompute note is still sent.
bool seam_message_kind(ReviewKind kind) {
  return kind == ReviewKind::firstMutationBatch || kind == ReviewKind::recomputeSecondPass ||
         kind == ReviewKind::multiFileBatch || kind == ReviewKind::verifyFailBeforeRewrite;
}

ReviewRoute route_of(const TurnSettings& turn, std::string_view exec_model) {
  return {.user_model = turn.user_model,
          .exec_model = std::string(exec_model),
          .base_url = turn.base_url,
          .api_key = turn.api_key,
          .kind = turn.kind,
          .official = turn.official,
          .selected_scheme_id = turn.selected_scheme_id};
}

}  // namespace

// Judges one pending call and returns no refusal: the outcome is a system note. The review
// counters and recompute_pending stay as they are, so a gate neither uses up the cap nor earns a
// second pass.
void review_before_destructive_call(ReviewContext& review, std::string_view name,
                                    std::string_view arguments) {
  const TurnSettings& turn = review.turn;
  ReviewerState& state = review.reviewer;
  if (text::trim_whitespace(arguments).empty()) arguments = "{}";
  if (!is_destructive_command(name, arguments)) return;
  ReviewSignals signals = turn_signals(turn, state);
  // This flag is enough to reach sparseRiskGate, because no tool names are set and the all-read
  // test fails; hence no check of trigger.fires.
  signals.high_risk_pending = true;
  const ReviewTrigger trigger = decide_review_trigger(signals);
  const std::vector<std::string> findings = {std::string(kHighRiskFinding)};
  const ReviewPack pack =
      build_review_pack(trigger, turn.message, state.mutated_paths, {}, std::nullopt, findings);
  const ReviewVerdict verdict = rules_only_verdict(findings, pack.kind, pack.level);
  if (verdict.recompute) {
    feed_back(review.request_messages, build_mid_cycle_review_note(verdict));
    state.recompute_fed_back = true;
  }
  ReviewSeamRecord record = seam_record(trigger, verdict);
  record.rules_only = true;
  record.pack_chars = pack.text.size();
  append_seam(review.ctx, turn, state, record);
}

// Decides, asks, feeds back, then updates the counters. With no failed verify run and no review
// request, two changing batches show the path: the first runs firstMutationBatch and, on a
// recompute, sets recompute_pending; the second then runs recomputeSecondPass, and reviews_run
// stands at 2.
void review_after_batch(ReviewContext& review, const ReviewedBatch& batch) {
  const TurnSettings& turn = review.turn;
  ReviewerState& state = review.reviewer;
  std::vector<provider::ChatRequestMessage>& messages = review.request_messages;
  if (batch.names.empty()) return;
  ReviewSignals signals = turn_signals(turn, state);
  signals.tool_names = batch.names;
  signals.tool_arguments = batch.arguments;
  signals.tool_outputs = batch.outputs;
  signals.verify_failed = batch.verify_failed;
  const ReviewTrigger trigger = decide_review_trigger(signals);
  // A suppressed trigger leaves no record and does not count as a review.
  if (!trigger.fires) return;

  const auto findings =
      collect_rule_findings(batch.names, batch.arguments, batch.outputs, state.prior_read);
  std::vector<std::string> summaries;
  for (const auto& output : batch.outputs) {
    summaries.emplace_back(text::take_chars(output, kToolOutputChars));
  }
  std::optional<std::string> verify_failure;
  if (batch.verify_failed && !batch.outputs.empty()) verify_failure = batch.outputs.front();
  const ReviewPack pack = build_review_pack(trigger, turn.message, state.mutated_paths, summaries,
                                            verify_failure, findings);

  SidechainVerdict reached;
  // Just levels above L0 ask a model, and the turn waits for it; L0 takes its verdict from the
  // findings.
  if (pack.level != ReviewLevel::l0Rules && pack.kind != ReviewKind::claimCompleteChecklist) {
    reached = run_review_sidechain(*review.ctx.state, route_of(turn, review.exec_model), pack,
                                   review.token);
  } else {
    reached = {rules_only_verdict(pack.findings, pack.kind, pack.level), "rules_only_fallback"};
  }
  const ReviewVerdict& verdict = reached.verdict;

  // On an unofficial route, a review that found nothing and got no model answer has nothing to
  // tell, so the pack is not sent.
  if (seam_message_kind(pack.kind) &&
      (turn.official || !pack.findings.empty() || !verdict.rules_only)) {
    feed_back(messages, "[host silent review \u00b7 " + std::string(review_kind_name(pack.kind)) +
                            " \u00b7 " + (verdict.rules_only ? "L0" : "sidechain") + "]\n" +
                            std::string(text::take_chars(pack.text, kSeamMessageChars)));
  }
  if (pack.kind == ReviewKind::firstMutationBatch) state.first_mutation_review_done = true;
  if (pack.kind == ReviewKind::recomputeSecondPass) {
    saturating_add(state.second_passes);
    // Cleared before the verdict is applied below; the other order would wipe a recompute that
    // this second pass asks for.
    state.recompute_pending = false;
  }
  saturating_add(state.reviews_run);
  if (verdict.recompute) {
    feed_back(messages, build_mid_cycle_review_note(verdict));
    state.recompute_fed_back = true;
    state.recompute_pending = true;
  }

  ReviewSeamRecord record = seam_record(trigger, verdict);
  record.reason = trigger.reason;
  record.sidechain = std::move(reached.sidechain);
  append_seam(review.ctx, turn, state, record);
}

// Fires after a mutation, or on a review request even with none. The verdict is recorded without
// touching the counters or the recompute flags.
void review_claim_complete(TurnEngineContext& ctx, const TurnSettings& turn, ReviewerState& state,
                           const conversation::EvidenceFlags& evidence) {
  ReviewSignals signals = turn_signals(turn, state);
  signals.claim_context = true;
  const ReviewTrigger trigger = decide_review_trigger(signals);
  if (!trigger.fires) return;
  // Git inspection counts only together with a file mutation: git_inspect 2 and file_mutations 0
  // give no evidence, while one test-like run is enough.
  const bool verify_evidence = evidence.test_like_terminal != 0 ||
                               evidence.browser_snapshots != 0 ||
                               (evidence.git_inspect != 0 && evidence.file_mutations != 0);
  std::string checklist = build_claim_complete_checklist(state.mutated_paths, verify_evidence, {});
  {
    // The lock ends with this block, before the event is sent. If the conversation is gone from
    // the table, the checklist is dropped and the record still made.
    auto table = ctx.state->conversations.lock();
    if (auto it = table->find(turn.conversation_id); it != table->end()) {
      conversation::push_conversation_message(
          it->second, provider::new_message(text::Uuid::new_v4().to_string(),
                                            conversation::Role::System, std::move(checklist)));
    }
  }
  ReviewVerdict verdict;
  verdict.recompute = !verify_evidence;
  if (!verify_evidence) verdict.notes = {std::string(kNoVerifyNote)};
  ReviewSeamRecord record = seam_record(trigger, verdict);
  record.rules_only = true;
  record.reason = trigger.reason;
  append_seam(ctx, turn, state, record);
}

}  // namespace zelk::turn
