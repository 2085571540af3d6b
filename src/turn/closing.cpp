// The end of a turn: the closing event, the evidence and honesty judgement, the ledger line,
// the repair hint of a turn to recompute, and the result object.
#include <nlohmann/json.hpp>

#include "agent_state/conversation_access.h"
#include "agent_state/provider_errors.h"
#include "conversation/scout_digest_upkeep.h"
#include "provider/messages.h"
#include "provider/turn_outcome.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/uuid.h"
#include "turn/evidence.h"
#include "turn/heuristics.h"
#include "turn/honesty.h"
#include "turn/ledger.h"
#include "turn/task_hints.h"
#include "turn/turn_run.h"

namespace zelk::turn {
namespace {

// How many of the conversation's newest invocations the evidence looks at.
constexpr std::size_t kEvidenceInvocations = 40;

// A cancelled, failed or blank reply claims nothing. Otherwise a completion word is enough, and so
// is a non-zero tool count: with one tool call counted, any non-blank text is taken as a claim.
bool claims_done(const RoundsResult& r, std::uint32_t tool_count) {
  if (r.cancelled || r.stream_error || text::trim_whitespace(r.turn_text).empty()) return false;
  return text::ascii_lower(r.turn_text).find("done") != std::string::npos ||
         r.turn_text.find("完成") != std::string::npos || claims_completion(r.turn_text) ||
         tool_count != 0;
}

// Keeps the key in the result object with a null value when there is no text, rather than leaving
// it out.
nlohmann::json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json calls_json(const std::vector<provider::ToolCall>& calls) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& call : calls) {
    out.push_back({{"id", call.id}, {"name", call.name}, {"arguments", call.arguments}});
  }
  return out;
}

// Turns the conversation's hint into a repair and leaves its block as the last message.
void leave_repair_hint(TurnEngineContext& ctx, const TurnSettings& turn,
                       const conversation::EvidenceFlags& evidence) {
  {
    // The inner block bounds the lock: the table is released before persist_conversation is
    // called. A conversation that is gone ends the whole function, with nothing saved.
    auto table = ctx.state->conversations.lock();
    auto it = table->find(turn.conversation_id);
    if (it == table->end()) return;
    conversation::ClientIR& ir = it->second.session_memory.client_ir;
    // A hint that is already a repair is kept as it stands, with its own force_read_first; only an
    // ordinary hint is rebuilt from this turn's message. The block is built and pushed in either
    // case.
    if (!ir.is_repair) {
      ir = build_task_hints(turn.message, true);
      ir.is_repair = true;
      ir.force_read_first = evidence.file_mutations > 0;
    }
    if (auto block = build_ir_repair_block(ir)) {
      conversation::push_conversation_message(
          it->second, provider::new_message(text::Uuid::new_v4().to_string(),
                                            conversation::Role::System, std::move(*block)));
    }
  }
  (void)agent_state::persist_conversation(*ctx.core, *ctx.state, turn.conversation_id);
}

}  // namespace

// Closes the turn in a fixed order: release the token, save, send the closing event, gather
// evidence, judge the claim, write the ledger line, leave a repair hint if needed, and build the
// result. Later steps use what earlier ones produced, such as the evidence and the report.
protocol::Answer finish_turn(TurnEngineContext& ctx, const TurnSettings& turn,
                             const runtime::CancellationToken& token, RoundsResult r) {
  std::optional<std::string> route_note;
  if (turn.official) {
    route_note =
        membership::format_solve_route_note(turn.user_model, r.exec_model, r.tried, r.stall_reason);
  }
  // Released ahead of the save, so the early return on a failed save does not leave the turn's
  // token registered.
  release_turn_token(*ctx.state, turn.conversation_id, token);
  // A failed save fails the request here, before the closing event and the ledger line. The later
  // saves in this function ignore their result, because the turn has already been announced as
  // ended.
  if (auto saved = agent_state::persist_conversation(*ctx.core, *ctx.state, turn.conversation_id);
      !saved) {
    return std::unexpected(saved.error());
  }

  // The front end learns from awaiting_tool_continue whether the turn ended for good or is paused:
  // it is true as soon as one approval is pending.
  const nlohmann::json closing = {{"cancelled", r.cancelled},
                                  {"pending_approvals", r.pending_approvals.size()},
                                  {"tool_rounds", r.tool_rounds},
                                  {"awaiting_tool_continue", !r.pending_approvals.empty()}};
  emit_turn_stream_event(turn.stream(ctx.events.get()), "", true, r.stream_error, &closing);

  std::uint32_t runner_count =
      ctx.hooks.count_invocations ? ctx.hooks.count_invocations(turn.conversation_id) : 0;
  // The runner's count covers the whole conversation, while tool_results holds this run's own. The
  // larger one wins: 12 held and 3 results give 12, and without the hook 0 and 3 give 3.
  const std::uint32_t tool_count =
      std::max(runner_count, static_cast<std::uint32_t>(r.tool_results.size()));
  auto outcome = provider::build_turn_outcome(r.cancelled, false, r.stream_error, tool_count,
                                              turn.request_id, turn.conversation_id);

  std::vector<tools::ToolInvocation> invocations;
  if (ctx.hooks.list_invocations) {
    invocations = ctx.hooks.list_invocations(turn.conversation_id, kEvidenceInvocations);
  }
  conversation::EvidenceFlags evidence;
  // Without records there is nothing to classify, so the evidence carries only the count and its
  // other fields keep their defaults.
  if (invocations.empty()) {
    evidence.tool_count = tool_count;
  } else {
    evidence = classify_tool_evidence(collect_tool_event_pairs(invocations));
  }

  const bool claimed_done = claims_done(r, tool_count);
  // Only a claimed completion with recorded mutations is reviewed. This comes before the honesty
  // assessment, which reads recompute_fed_back from the same reviewer state.
  if (claimed_done && r.reviewer.mutation_count != 0 && !r.cancelled) {
    review_claim_complete(ctx, turn, r.reviewer, evidence);
    (void)agent_state::persist_conversation(*ctx.core, *ctx.state, turn.conversation_id);
  }
  bool scout_digest = false;
  {
    auto table = ctx.state->conversations.lock();
    // A conversation missing from the table leaves scout_digest false; the turn still gets its
    // report and ledger line.
    if (auto it = table->find(turn.conversation_id); it != table->end()) {
      scout_digest = !conversation::is_scout_digest_empty(it->second.session_memory.scout_digest);
    }
  }
  // Once the reviewer has fed a recompute back, the claim is not held against the turn here. The
  // ledger entry below still records claimed_done as it was found.
  const auto report =
      assess_completion_honesty(turn.message, true, r.cancelled, r.stream_error.has_value(),
                                claimed_done && !r.reviewer.recompute_fed_back, evidence);
  const std::string disposition = conversation::disposition_name(report.disposition);
  const std::string verdict = conversation::honesty_name(report.honesty);
  // The outcome may change with the verdict, so the stop reason and extremity_blocked_complete are
  // read from it only after this step.
  outcome = provider::block_outcome_on_disposition(std::move(outcome), disposition, verdict);

  const auto entry = new_efficiency_entry(report, turn.conversation_id, r.exec_model, turn.provider,
                                          0, claimed_done, scout_digest);
  {
    auto ledger = ctx.state->efficiency_ledger.lock();
    (void)append_efficiency_ledger(*ledger, entry);
  }

  if (report.disposition == conversation::Disposition::Recompute) {
    leave_repair_hint(ctx, turn, evidence);
  }

  std::optional<agent_state::ProviderErrorExplanation> explained;
  // Any stream error gets an explanation, but it counts as recognised only when it has an error
  // class. That decides whether it may stand in as the reply.
  if (r.stream_error) explained = agent_state::explain_provider_error(*r.stream_error);
  const bool recognised = explained && explained->error_class;

  std::string reply;
  // Text already streamed is returned even if the turn then failed. Blank text gives way to the
  // message of a recognised error; an unrecognised one leaves the reply empty and shows only under
  // "error".
  if (!text::trim_whitespace(r.turn_text).empty()) {
    reply = r.turn_text;
  } else if (recognised) {
    reply = explained->message;
  }

  return nlohmann::json{
      {"conversation_id", turn.conversation_id},
      {"request_id", turn.request_id},
      {"turn_receipt", conversation::turn_outcome_to_json(outcome)},
      {"stop_reason", conversation::stop_reason_name(outcome.stop_reason)},
      {"tool_count", tool_count},
      {"reply", reply},
      {"provider", turn.provider},
      {"model", turn.user_model},
      {"exec_model", r.exec_model},
      {"solve_route", optional_json(route_note)},
      {"official_solve", turn.official},
      {"cancelled", r.cancelled},
      {"timed_out", false},
      // A failure the advice does not know still reads as one: its own text.
      {"error", explained ? nlohmann::json(explained->message) : nlohmann::json(nullptr)},
      {"error_class",
       recognised ? nlohmann::json(*explained->error_class) : nlohmann::json(nullptr)},
      {"extremity", conversation::honesty_report_to_json(report)},
      {"disposition", disposition},
      {"honesty", verdict},
      {"extremity_blocked_complete", outcome.stop_reason == conversation::StopReason::Blocked},
      {"pending_approvals", r.pending_approvals},
      {"pending_questions", r.pending_questions},
      {"tool_results", r.tool_results},
      {"tool_calls", calls_json(r.tool_calls)},
      {"tool_rounds", r.tool_rounds},
      {"tools_enabled", turn.tools_enabled},
      {"base_url", turn.base_url},
      {"reviewer_seams", r.reviewer.seams},
      {"reviewer_recompute", r.reviewer.recompute_fed_back}};
}

}  // namespace zelk::turn
