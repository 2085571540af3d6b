// agent_ask_user_answer and agent_chat_ask_user_answer: the user's answer to the question a
// turn asked. The answer settles the open tool call that carried the question, lands in the
// conversation, and resumes the turn once none of its calls is left open.
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "agent/tool_settlement.h"
#include "agent_state/paused_loops.h"
#include "json/args.h"
#include "text/utf8.h"

namespace zelk::agent {
namespace {

using Json = nlohmann::json;
using agent_state::AskUserOption;
using agent_state::PendingAskUser;
using protocol::Error;

// The name under which the answer is both settled in the paused loop and recorded in the
// conversation; both steps take it from here so that they agree.
constexpr std::string_view kAskUserTool = "zelk_ask_user";

// `primary` decides whenever it is there; `alias` is read only in its absence.
const Json* first_present(const Json& args, const char* primary, const char* alias) {
  if (!args.is_object()) return nullptr;
  // The result points into `args` and is usable only while `args` lives. A key that is present
  // with null still counts as found, so its alias is not consulted.
  if (auto it = args.find(primary); it != args.end()) return &*it;
  if (auto it = args.find(alias); it != args.end()) return &*it;
  return nullptr;
}

// Anything but an array gives no ids, and elements that are not strings are dropped: ["a", 3, "b"]
// gives a and b. With {"selected_ids": null, "selectedIds": ["a"]} the result is empty, because
// the first key is present.
std::vector<std::string> selected_ids_arg(const Json& args) {
  std::vector<std::string> ids;
  const Json* value = first_present(args, "selected_ids", "selectedIds");
  if (!value || !value->is_array()) return ids;
  for (const auto& element : *value) {
    if (element.is_string()) ids.push_back(element.get<std::string>());
  }
  return ids;
}

bool cancelled_arg(const Json& args) {
  const Json* value = first_present(args, "cancelled", "skip");
  // Only a JSON true cancels. The text "true" or the number 1 does not, nor does {"cancelled":
  // false, "skip": true}, where the first key decides.
  return value && value->is_boolean() && value->get<bool>();
}

// The labels of the options picked, in option order; ids that name no option give none.
std::vector<std::string> selected_option_labels(const std::vector<AskUserOption>& options,
                                                const std::vector<std::string>& selected) {
  std::vector<std::string> labels;
  for (const auto& option : options) {
    // Walking the options rather than the ids fixes the order and drops repeats: options a, b, c
    // with the ids [c, a, a] give the labels of a and c, once each.
    if (std::ranges::find(selected, option.id) != selected.end()) labels.push_back(option.label);
  }
  return labels;
}

std::string answer_text(const PendingAskUser& question, bool cancelled,
                        const std::string& free_text, const std::vector<std::string>& selected) {
  if (cancelled) {
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw.
    return Json{{"error", "user_skipped"},
                {"message",
                 "User skipped the question. Continue with a reasonable default or ask again "
                 "only if blocking."},
                {"ok", false}}
        .dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // `selected_ids` keeps the ids as they were sent while `selected_labels` follows the options, so
  // the two lists can differ in order and length and must not be paired by index.
  return Json{{"free_text", free_text},
              {"multi_select", question.multi_select},
              {"ok", true},
              {"selected_ids", selected},
              {"selected_labels", selected_option_labels(question.options, selected)}}
      .dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A refused answer leaves the question waiting; a newer question that arrived meanwhile is
// kept, not overwritten by the old one.
void put_back(AgentContext& ctx, PendingAskUser question) {
  auto table = ctx.state->pending_questions.lock();
  // The key is copied out first because `question` itself is moved in the next call.
  const std::string conversation_id = question.conversation_id;
  table->try_emplace(conversation_id, std::move(question));
}

}  // namespace

// Takes the question out of the table, checks the answer against it, and either puts it back with
// an error or settles the call, records the output and perhaps resumes the turn.
protocol::Answer ask_user_answer(const Json& args, AgentContext& ctx) {
  auto conversation_id = json::arg_string_any(args, {"conversation_id", "conversationId", "id"});
  if (!conversation_id) {
    return std::unexpected(Error::invalid_argument("conversation_id required"));
  }
  const bool cancelled = cancelled_arg(args);
  // Trimming here makes an answer of white space alone count as empty in the check further down.
  const std::string free_text(text::trim_whitespace(
      json::arg_string_any(args, {"free_text", "freeText", "text", "answer"}).value_or("")));
  const auto selected = selected_ids_arg(args);

  std::optional<PendingAskUser> question;
  {
    // Extracting under the lock hands the question to one caller only, so two answers arriving
    // together cannot both settle it. The block ends before `put_back`, which takes the same lock.
    auto table = ctx.state->pending_questions.lock();
    if (auto node = table->extract(*conversation_id)) question = std::move(node.mapped());
  }
  // Not an error but a normal result with `ok` false; a second answer to a question already
  // settled ends here.
  if (!question) {
    return Json{{"conversation_id", *conversation_id},
                {"note", "no pending ask_user for conversation"},
                {"ok", false}};
  }
  // `put_back` files the question under this field, so it has to equal the key it was extracted
  // from.
  question->conversation_id = *conversation_id;

  // A skip is taken whatever question it names.
  auto question_id = json::arg_string_any(args, {"question_id", "questionId", "request_id"});
  // Either of the question's two ids is accepted, and an answer that names none is taken for
  // whatever question is waiting.
  if (question_id && *question_id != question->question_id &&
      *question_id != question->request_id && !cancelled) {
    put_back(ctx, std::move(*question));
    return std::unexpected(Error::conflict("question_id mismatch"));
  }
  // The ids are counted as sent: one that names no option passes, and the output then has no label
  // for it.
  if (!cancelled && selected.empty() && free_text.empty()) {
    put_back(ctx, std::move(*question));
    return std::unexpected(
        Error::invalid_argument("selected_ids or free_text required (or cancelled=true)"));
  }

  const std::string output = answer_text(*question, cancelled, free_text, selected);
  const std::string tool_name(kAskUserTool);
  // Settling comes before the count below, which would otherwise still include this call. The same
  // output text goes to the paused loop, the conversation and the caller.
  agent_state::settle_paused_call(*ctx.state, *conversation_id, {question->tool_call_id},
                                  question->tool_call_id, tool_name, output);
  record_tool_message(ctx, *conversation_id, question->tool_call_id, tool_name, output);

  const std::size_t remaining = agent_state::paused_loop_remaining(*ctx.state, *conversation_id);
  // Stays null while other calls are open. If a turn paused on two calls, the first answer returns
  // `remaining_open` 1 and null here, and the second returns 0 with the resumed turn's result.
  Json continued = nullptr;
  if (remaining == 0) {
    auto resumed = ctx.turn.continue_turn(turn::ContinueRequest{*conversation_id, std::nullopt});
    if (!resumed) return std::unexpected(resumed.error());
    continued = std::move(*resumed);
  }
  return Json{{"cancelled", cancelled},
              {"continued", std::move(continued)},
              {"conversation_id", *conversation_id},
              {"ok", true},
              {"output", output},
              {"question_id", question->question_id},
              {"remaining_open", remaining},
              {"tool_call_id", question->tool_call_id}};
}

}  // namespace zelk::agent
