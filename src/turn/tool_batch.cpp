/*
 * Runs the tool calls of one model reply in order and decides how the turn goes on. Each call
 * passes through run_tool_call, after a review if it is destructive, and ends as a pending
 * approval, a question to the user or a recorded result. Afterwards the failure streak is updated,
 * the results are reviewed and saved, and the next step is chosen. Counters for this batch live in
 * the Batch object; what must last across rounds lives in the RoundsResult and the message list,
 * both held by reference.
 */
#include "turn/tool_batch.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "agent_state/ask_user.h"
#include "agent_state/conversation_access.h"
#include "provider/messages.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/uuid.h"
#include "tools/names.h"
#include "turn/heuristics.h"
#include "turn/tool_call_run.h"

namespace zelk::turn {
namespace {

// Characters of a tool's output the front end is shown in the tool-result event.
constexpr std::size_t kToolResultEventChars = 500;

constexpr std::string_view kReadLikeNames[] = {"read_file",  "list_files", "search_files",
                                               "git_status", "git_diff",   "context_get"};

// The lowered name is searched for each part, so a prefixed name such as zelk_read_file counts as
// read_file.
bool is_read_like(std::string_view name) {
  const std::string lower = text::ascii_lower(name);
  for (std::string_view part : kReadLikeNames) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return false;
}

// Only the ask-user tool's own output asks: a file or a reply that holds the marker is text.
std::optional<agent_state::AskUserRequest> question_of(const provider::ToolCall& call,
                                                       std::string_view output) {
  if (tools::parse_tool_name(call.name) != tools::ToolName::AskUser) return std::nullopt;
  return agent_state::parse_ask_user_marker(output);
}

// Stops at the type's maximum, since an unsigned streak that wrapped to zero would look like a
// fresh one.
template <typename T>
void saturating_increment(T& value) {
  if (value != std::numeric_limits<T>::max()) ++value;
}

// Serves one run, as its counters are not reset. It keeps a reference to the caller's BatchTurn,
// which must outlive it, and writes through it as it goes: when a later call returns an error, the
// entries of earlier calls stay in place.
class Batch {
 public:
  Batch(BatchTurn& turn) : t_(turn) {}

  protocol::Result<AfterBatch> run(const std::vector<provider::ToolCall>& calls) {
    for (const auto& call : calls) {
      // Stop means stop: the call in flight was ended through the token, and no later one
      // starts.
      if (t_.token.cancelled()) {
        t_.result.cancelled = true;
        break;
      }
      // An error leaves at once and skips after(), so the streak is not updated and this batch
      // does no save of its own.
      if (auto done = one_call(call); !done) return std::unexpected(done.error());
    }
    // Reached after a stop as well, so that results already recorded are still saved.
    return after();
  }

 private:
  ToolCallScope scope() const {
    return {t_.turn.conversation_id, t_.turn.workspace_root, t_.turn.mode,
            t_.turn.auto_handle_tools, t_.token};
  }

  ReviewContext review_context() {
    return {t_.ctx, t_.turn, t_.result.exec_model, t_.token, t_.messages, t_.result.reviewer};
  }

  protocol::Result<void> one_call(const provider::ToolCall& call) {
    // Listed before it runs, so a call that ends up waiting or failing is still among the turn's
    // calls.
    t_.result.tool_calls.push_back(call);
    // The same text run_tool_call gives the runner, so blank arguments are checked and reviewed as
    // "{}".
    const std::string arguments = call_arguments(call);
    // The review has to come first, because run_tool_call may carry the command out at once.
    if (is_destructive_command(call.name, arguments)) {
      ReviewContext review = review_context();
      review_before_destructive_call(review, call.name, arguments);
    }

    auto outcome = run_tool_call(t_.ctx, scope(), call);
    if (!outcome) return std::unexpected(outcome.error());
    // A waiting call counts neither as success nor as failure, and no tool message is written for
    // it yet.
    if (outcome->pending_approval) {
      t_.result.pending_approvals.push_back(std::move(*outcome->pending_approval));
      return {};
    }
    if (outcome->success) {
      ++successes_;
    } else {
      ++failures_;
    }
    // The call has been counted above, but its output goes to the user as a question and not to
    // the model as a tool message. any_result_ is not set either.
    if (auto question = question_of(call, outcome->output)) {
      ask(call, *question);
      return {};
    }
    record_result(call, arguments, outcome->output, outcome->success);
    return {};
  }

  // Puts the question in the turn's result, in the shared table and in an event. The tool_call_id
  // placed in the question is what pause() later lists as waited for.
  void ask(const provider::ToolCall& call, const agent_state::AskUserRequest& request) {
    agent_state::PendingAskUser pending;
    pending.question_id = text::Uuid::new_v4().to_string();
    pending.conversation_id = t_.turn.conversation_id;
    pending.tool_call_id = call.id;
    pending.prompt = request.prompt;
    pending.options = agent_state::normalize_ask_user_options(request.options);
    pending.request_id = t_.turn.request_id;
    pending.multi_select = request.multi_select;
    pending.allow_free_text = request.allow_free_text;
    // Built before `pending` is moved into the table, since it reads its fields. The result gets a
    // copy because the event takes the original.
    nlohmann::json question = {{"id", pending.question_id},
                               {"tool_call_id", call.id},
                               {"tool_name", call.name},
                               {"prompt", pending.prompt},
                               {"options", agent_state::ask_user_options_to_json(pending.options)},
                               {"multi_select", pending.multi_select},
                               {"allow_free_text", pending.allow_free_text}};
    t_.result.pending_questions.push_back(question);
    t_.ctx.state->pending_questions.lock()->insert_or_assign(t_.turn.conversation_id,
                                                             std::move(pending));
    if (t_.ctx.events) {
      protocol::emit_event(*t_.ctx.events, "agent-ask-user",
                           {{"conversation_id", t_.turn.conversation_id},
                            {"request_id", t_.turn.request_id},
                            {"question", std::move(question)}});
    }
  }

  // Hands one finished call to all who need it: the turn's result, the coming review, the front
  // end, the next request and the stored conversation. The event carries a shortened output; the
  // others get it whole.
  void record_result(const provider::ToolCall& call, const std::string& arguments,
                     const std::string& output, bool success) {
    any_result_ = true;
    t_.result.tool_results.push_back({{"tool_call_id", call.id},
                                      {"tool_name", call.name},
                                      {"output", output},
                                      {"success", success}});
    reviewed_.names.push_back(call.name);
    reviewed_.arguments.push_back(arguments);
    reviewed_.outputs.push_back(output);

    ReviewerState& reviewer = t_.result.reviewer;
    // Only successful calls change these fields. They belong to the turn's result, so they carry
    // over from batch to batch.
    if (success && is_read_like(call.name)) reviewer.prior_read = true;
    if (success && is_mutating_tool_name(call.name)) {
      saturating_increment(reviewer.mutation_count);
      // A path is added once, while the count grows with each mutation: two successful edits of
      // a.txt give a count of 2 and one path.
      if (auto path = tool_target_path(arguments);
          path &&
          std::ranges::find(reviewer.mutated_paths, *path) == reviewer.mutated_paths.end()) {
        reviewer.mutated_paths.push_back(std::move(*path));
      }
    }
    // Judged by the output and the tool's name, not by `success`, as a call can succeed while the
    // tests it ran did not.
    if (is_failed_test_run(output, call.name)) reviewed_.verify_failed = true;

    // tool_result is among the extras a bridged turn passes on, so it shows in the chat response
    // too.
    const nlohmann::json event = {{"tool_result",
                                   {{"tool_call_id", call.id},
                                    {"name", call.name},
                                    {"success", success},
                                    {"output", text::take_chars(output, kToolResultEventChars)}}}};
    emit_turn_stream_event(t_.turn.stream(t_.ctx.events.get()), "", false, std::nullopt, &event);

    // The messages for the next request and the stored conversation are separate lists, so the
    // result is added to both. A conversation no longer in the table is skipped.
    t_.messages.push_back({"tool", output, call.id, call.name, std::nullopt});
    auto table = t_.ctx.state->conversations.lock();
    if (auto it = table->find(t_.turn.conversation_id); it != table->end()) {
      conversation::push_conversation_message(
          it->second,
          provider::new_tool_message(text::Uuid::new_v4().to_string(), call.id, call.name, output));
    }
  }

  // Looks at the turn's result and not at this batch alone, so anything already pending there
  // counts as well.
  bool waiting() const {
    return !t_.result.pending_approvals.empty() || !t_.result.pending_questions.empty();
  }

  // The order of the exits matters: the breaker comes first, then a stop, then waiting. A stopped
  // turn therefore stores no paused loop even when approvals are pending.
  protocol::Result<AfterBatch> after() {
    RoundsResult& r = t_.result;
    r.breaker_tripped =
        update_failure_streak(r.failed_batch_streak, successes_, failures_, any_result_);
    if (any_result_ && !waiting()) {
      ReviewContext review = review_context();
      review_after_batch(review, reviewed_);
    }
    // Before the next request: a turn that fails or is stopped later keeps these results.
    if (auto saved = save(); !saved) return std::unexpected(saved.error());

    if (r.breaker_tripped) {
      record_turn_message(*t_.ctx.state, t_.turn.conversation_id, std::string(kBreakerText));
      r.turn_text += kBreakerText;
      const nlohmann::json extras = {{"round", t_.round},
                                     {"failure_circuit_breaker", true},
                                     {"failed_batch_streak", r.failed_batch_streak}};
      emit_turn_stream_event(t_.turn.stream(t_.ctx.events.get()), kBreakerText, false, std::nullopt,
                             &extras);
      // A second save, because the one above ran before the breaker's text was added to the
      // conversation.
      if (auto saved = save(); !saved) return std::unexpected(saved.error());
      return AfterBatch::BreakerTripped;
    }
    if (t_.token.cancelled()) {
      r.cancelled = true;
      return AfterBatch::Cancelled;
    }
    if (waiting()) {
      pause();
      return AfterBatch::Paused;
    }
    return AfterBatch::NextRound;
  }

  // Stores a copy of the loop's messages, model and settings together with the ids of the calls
  // that wait.
  void pause() {
    const RoundsResult& r = t_.result;
    agent_state::PausedToolLoop loop;
    loop.model = r.exec_model;
    loop.request_id = t_.turn.request_id;
    loop.request_messages = t_.messages;
    for (const auto& approval : r.pending_approvals) {
      const std::string& call_id = approval["tool_call_id"].get_ref<const std::string&>();
      // The model's call id is preferred; when it is empty, the approval's own id stands in, so
      // the entry is not blank.
      loop.waiting_tool_call_ids.push_back(call_id.empty() ? approval["id"].get<std::string>()
                                                           : call_id);
    }
    for (const auto& question : r.pending_questions) {
      loop.waiting_tool_call_ids.push_back(question["tool_call_id"].get<std::string>());
    }
    loop.workspace_root = t_.turn.workspace_root;
    loop.tools_enabled = t_.turn.tools_enabled;
    loop.auto_handle_tools = t_.turn.auto_handle_tools;
    loop.mode = t_.turn.mode;
    loop.kind = t_.turn.kind;
    loop.base_url = t_.turn.base_url;
    // There is one paused loop per conversation, and a new pause replaces the one before.
    t_.ctx.state->paused_tool_loops.lock()->insert_or_assign(t_.turn.conversation_id,
                                                             std::move(loop));
  }

  // The turn's closing save follows and flushes these with it.
  protocol::Result<void> save() {
    return agent_state::persist_conversation(*t_.ctx.core, *t_.ctx.state, t_.turn.conversation_id,
                                             agent_state::SaveSync::Deferred);
  }

  BatchTurn& t_;
  std::uint32_t successes_ = 0;
  std::uint32_t failures_ = 0;
  // Set only by record_result. A batch of nothing but approvals and questions leaves it false and
  // cannot grow the streak.
  bool any_result_ = false;
  ReviewedBatch reviewed_;
};

}  // namespace

// With results present, batches of 2, 1 and 3 failures without a success take the streak to 1, 2
// and 3, and the third trips the breaker. One success among four failures sets it back to 0. The
// success test comes first, so it resets the streak even when any_result is false.
bool update_failure_streak(std::uint64_t& streak, std::uint32_t successes, std::uint32_t failures,
                           bool any_result) {
  if (successes > 0) {
    streak = 0;
    return false;
  }
  if (!any_result || failures == 0) return false;
  saturating_increment(streak);
  return streak >= kBreakerStreak;
}

protocol::Result<AfterBatch> run_tool_batch(BatchTurn& batch,
                                            const std::vector<provider::ToolCall>& calls) {
  return Batch(batch).run(calls);
}

}  // namespace zelk::turn
