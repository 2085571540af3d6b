// The set-up of a turn: its arguments, provider, model, base URL and key, the conversation
// with the prompt blocks and the user's message, the first save, and the two routes that end
// a turn before any model request.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "agent_state/conversation_access.h"
#include "agent_state/membership_access.h"
#include "agent_state/turn_stop.h"
#include "agent_state/workspace_roots.h"
#include "conversation/scout_digest_upkeep.h"
#include "membership/catalogue.h"
#include "membership/endpoints.h"
#include "membership/image_generation.h"
#include "prompt/mention_blocks.h"
#include "turn/workspace_callbacks.h"
#include "provider/messages.h"
#include "provider/turn_outcome.h"
#include "text/utf8.h"
#include "text/uuid.h"
#include "turn/task_hints.h"
#include "turn/turn_run.h"

namespace zelk::turn {
namespace {

using conversation::ConversationMode;
using conversation::Role;

constexpr std::size_t kTitleChars = 50;
// The limit applies to each note by itself, so two long notes may together add 24000 characters.
constexpr std::size_t kSkillNoteChars = 12000;
constexpr std::size_t kScoutDigestChars = 2400;

constexpr std::string_view kDeepThinkBlock =
    "[Deep Think enabled] Prefer deliberate multi-step reasoning. Surface assumptions, "
    "trade-offs, and a short verification plan before acting. Do not skip tool use when "
    "evidence is required.";
constexpr std::string_view kResearchBlock =
    "[Research mode enabled] Gather sources and cite them. Prefer web_search / codebase search "
    "before conclusions. End with a sources checklist when possible.";
constexpr std::string_view kExtremityBlock =
    "[Extremity / Brisol] Cheap scout \u2192 structured plan \u2192 tools-ready execute \u2192 "
    "command/browser verify \u2192 keep|drop|recompute. Drafts may err; verification must not "
    "lie. Prefer DuvuvEvediz before multi-file mutate. Never mark Completed without "
    "dual-fingerprint evidence when writes happened.";
constexpr std::string_view kImageRouteStart = "Generating image with morvek-img\u2026";

// Built on each call rather than kept as a constant, because the host name comes from the
// endpoints at run time.
std::string image_block() {
  return "[Image generation] For draw / 文生图 / generate-image / illustrate requests: call "
         "zelk_generate_image (Official product model morvek-img via " +
         membership::endpoints().official_api_host() +
         "). After the tool returns, show the markdown image links (![alt](url)) so the user "
         "can see the picture in chat. Do not claim you cannot draw.";
}

// The claim that the message was saved holds because set_up_turn has stored it before no_key_route
// can run.
std::string no_key_text(const std::string& provider) {
  return "No API key configured for provider `" + provider +
         "`. Set an env var (e.g. OPENAI_API_KEY) or call credential_put. Your message was "
         "saved.";
}

// Only one of three conditions for an official turn; set_up_turn also checks the host and the
// model id.
bool official_kind(provider::ProviderKind kind) {
  return kind == provider::ProviderKind::OpenAI || kind == provider::ProviderKind::CustomOpenai ||
         kind == provider::ProviderKind::Generic;
}

// Gives every block its own fresh id, which take_back_turn_messages relies on to remove exactly
// the messages of this turn. The caller holds the conversation table's lock.
void add_system(conversation::Conversation& c, std::string text) {
  conversation::push_conversation_message(
      c, provider::new_message(text::Uuid::new_v4().to_string(), Role::System, std::move(text)));
}

// Resolves the request into the turn's settings. The order matters: the kind comes from the
// provider and decides the default model, the base URL and the key, and the key lookup also needs
// the base URL. The official flag and the scheme id are left for set_up_turn.
TurnSettings read_settings(TurnEngineContext& ctx, const TurnRequest& request,
                           const runtime::CancellationToken& token) {
  TurnSettings turn;
  turn.message = request.message;
  turn.provider = request.provider;
  turn.kind = provider::infer_provider_from_model(turn.provider);
  turn.user_model = default_model_for_provider(request.model, turn.kind);
  turn.conversation_id = request.conversation_id;
  turn.request_id = request.request_id;
  // A conversation id with the supervisor prefix turns the bridge on even when the request does
  // not ask for it.
  turn.bridge = request.bridge_chat_response || request.conversation_id.starts_with("supervisor-");
  turn.agent_id = request.agent_id;
  // This writes host state shared by all turns, so the surface stays the default after this turn
  // ends; a request without one leaves it alone.
  if (request.surface) *ctx.state->default_terminal_surface.lock() = *request.surface;
  turn.deep_think = request.deep_think;
  turn.research = request.research;
  turn.extremity = request.extremity;
  turn.skill_notes = request.skill_notes;
  turn.workspace_root = agent_state::workspace_root_or_open(*ctx.core, request.workspace_root);
  if (turn.workspace_root) {
    // The git runs of @git and @workspace end when the turn is cancelled.
    prompt::GitRunOptions git;
    git.check_root = workspace_root_check(*ctx.core);
    git.cancel = token;
    git.on_started = ctx.setup_child_started_for_tests;
    turn.mention_context = prompt::attach_mention_context(*turn.workspace_root, turn.message, git);
  }
  turn.base_url = resolve_provider_base_url(*ctx.state, turn.kind, request.base_url);
  turn.api_key = resolve_provider_api_key(*ctx.state, turn.kind, turn.base_url, ctx.env);
  turn.tools_enabled = request.tools_enabled;
  turn.auto_handle_tools = request.auto_handle_tools;
  turn.mode = request.mode;
  turn.max_tool_rounds = request.max_tool_rounds;
  return turn;
}

// What add_turn_messages changed in the conversation, so that a turn refused at its first
// save can take it all back: a retry then sends and keeps the user's message once.
struct TurnAdditions {
  // Decides how the additions are undone: a conversation made by this turn may be erased whole, an
  // older one gets its former fields back.
  bool created = false;
  std::vector<std::string> message_ids;
  conversation::Conversation before;  // its fields before the turn; messages left out
};

// Adds the prompt blocks and the user's message to the conversation, creating it when new.
TurnAdditions add_turn_messages(TurnEngineContext& ctx, const TurnSettings& turn) {
  // Works under the table lock from the lookup to the last push, so no other request can slip a
  // message between the blocks and the user's message. The blocks come first and the user's
  // message last, the order run_model_rounds counts on when it places the mention text.
  TurnAdditions added;
  auto table = ctx.state->conversations.lock();
  auto it = table->find(turn.conversation_id);
  if (it == table->end()) {
    added.created = true;
    it = table
             ->emplace(turn.conversation_id,
                       conversation::new_conversation(
                           turn.conversation_id,
                           std::string(text::take_chars(turn.message, kTitleChars))))
             .first;
  }
  conversation::Conversation& c = it->second;
  // Only these four fields are copied, since they are the ones to restore; for a new conversation
  // there is nothing to go back to.
  if (!added.created) {
    added.before.workspace_id = c.workspace_id;
    added.before.provider = c.provider;
    added.before.model = c.model;
    added.before.updated_at = c.updated_at;
  }
  // Marks where this turn's messages begin. With 4 messages already there and 2 blocks plus the
  // user's message added, the ids at indexes 4, 5 and 6 are collected at the end.
  const std::size_t first_added = c.messages.size();
  // The first workspace a conversation gets stays; a later turn with another root does not move
  // it. Provider and model, in contrast, follow the latest turn.
  if (!c.workspace_id && turn.workspace_root) c.workspace_id = turn.workspace_root;
  c.provider = turn.provider;
  c.model = turn.user_model;
  if (turn.deep_think) add_system(c, std::string(kDeepThinkBlock));
  if (turn.research) add_system(c, std::string(kResearchBlock));
  // The block tells the model to call a tool, so it is added only where tools can be used. Without
  // usable tools, an official request for an image takes image_route instead.
  if (turn.mode != ConversationMode::Chat && turn.tools_enabled && turn.official &&
      (membership::wants_image_generation(turn.message) ||
       membership::is_image_model_alias(turn.user_model))) {
    add_system(c, image_block());
  }
  for (const std::string& note : turn.skill_notes) {
    add_system(c, std::string(text::take_chars(note, kSkillNoteChars)));
  }
  if (turn.extremity) add_system(c, std::string(kExtremityBlock));
  // This block and the two after it are added only when there is something to say, so an ordinary
  // turn adds no empty system messages.
  if (auto intent = build_intent_line(build_task_hints(turn.message, true))) {
    add_system(c, std::move(*intent));
  }
  if (auto repair = build_ir_repair_block(c.session_memory.client_ir)) {
    add_system(c, std::move(*repair));
  }
  std::string digest =
      conversation::render_scout_digest_prompt(c.session_memory.scout_digest, kScoutDigestChars);
  if (!digest.empty()) add_system(c, std::move(digest));
  conversation::push_conversation_message(
      c, provider::new_message(text::Uuid::new_v4().to_string(), Role::User, turn.message));
  for (std::size_t i = first_added; i < c.messages.size(); ++i) {
    added.message_ids.push_back(c.messages[i].id);
  }
  return added;
}

// Undoes add_turn_messages after a failed first save. The lock was released in between, so the
// conversation is looked up again and may be gone by now.
void take_back_turn_messages(TurnEngineContext& ctx, const TurnSettings& turn,
                             const TurnAdditions& added) {
  auto table = ctx.state->conversations.lock();
  auto it = table->find(turn.conversation_id);
  if (it == table->end()) return;
  conversation::Conversation& c = it->second;
  // By id: whatever another request added meanwhile stays.
  std::erase_if(c.messages, [&](const conversation::Message& m) {
    return std::ranges::find(added.message_ids, m.id) != added.message_ids.end();
  });
  if (added.created) {
    // If another request has added messages to the new conversation meanwhile, it stays in the
    // table with them. The return matters too, as the reference is dead after the erase.
    if (c.messages.empty()) table->erase(it);
    return;
  }
  c.workspace_id = added.before.workspace_id;
  c.provider = added.before.provider;
  c.model = added.before.model;
  c.updated_at = added.before.updated_at;
}

// The fields that both routes without a model request share. The callers add the model and the
// error, and these routes never run tools, so the count is fixed at zero.
nlohmann::json short_route_base(const TurnSettings& turn, const conversation::TurnOutcome& outcome,
                                const std::string& reply) {
  return {{"conversation_id", turn.conversation_id},
          {"request_id", turn.request_id},
          {"turn_receipt", conversation::turn_outcome_to_json(outcome)},
          {"stop_reason", conversation::stop_reason_name(outcome.stop_reason)},
          {"tool_count", 0},
          {"reply", reply},
          {"provider", turn.provider},
          {"cancelled", false},
          {"timed_out", false}};
}

protocol::Answer no_key_route(TurnEngineContext& ctx, const TurnSettings& turn) {
  const std::string reply = no_key_text(turn.provider);
  // The reply is recorded and saved before it is emitted, so a failed save returns an error and
  // the front end never gets a final event for a reply that was not stored.
  record_turn_message(*ctx.state, turn.conversation_id, reply);
  if (auto saved = agent_state::persist_conversation(*ctx.core, *ctx.state, turn.conversation_id);
      !saved) {
    return std::unexpected(saved.error());
  }
  emit_turn_stream_event(turn.stream(ctx.events.get()), reply, true, std::nullopt);
  auto outcome = provider::build_turn_outcome(false, false, std::nullopt, 0, turn.request_id,
                                              turn.conversation_id);
  nlohmann::json result = short_route_base(turn, outcome, reply);
  result["model"] = turn.user_model;
  result["error"] = nullptr;
  return result;
}

// Answers with a generated image instead of model rounds. A generation that fails still gives a
// normal answer: its text becomes the reply, is kept in the conversation and is also reported in
// the error field. Only a failed save returns an error.
protocol::Answer image_route(TurnEngineContext& ctx, const TurnSettings& turn) {
  const TurnStream stream = turn.stream(ctx.events.get());
  // The start notice goes out as an unfinished event, so the user sees something while the hook
  // runs; the reply later closes the stream. The notice is not recorded in the conversation.
  emit_turn_stream_event(stream, kImageRouteStart, false, std::nullopt);
  ImageAnswer answer;
  if (!ctx.hooks.generate_image) {
    answer.reply = "image generation is not available in this build";
  } else if (auto generated = ctx.hooks.generate_image(turn.message)) {
    answer = std::move(*generated);
  } else {
    answer.reply = generated.error();
  }
  // Images may come as URLs or as markdown links inside the reply. An answer with no URLs but with
  // such a link counts as a success; with neither, the reply text is taken as the error.
  const bool has_images = !answer.urls.empty() || membership::contains_markdown_image(answer.reply);
  record_turn_message(*ctx.state, turn.conversation_id, answer.reply);
  if (auto saved = agent_state::persist_conversation(*ctx.core, *ctx.state, turn.conversation_id);
      !saved) {
    return std::unexpected(saved.error());
  }
  emit_turn_stream_event(stream, answer.reply, true, std::nullopt);
  std::optional<std::string> error;
  if (!has_images) error = answer.reply;
  auto outcome =
      provider::build_turn_outcome(false, false, error, 0, turn.request_id, turn.conversation_id);
  nlohmann::json result = short_route_base(turn, outcome, answer.reply);
  // Reports the image model whatever model the user chose, since a plain chat model can also lead
  // here by the wording of the message.
  result["model"] = "morvek-img";
  result["image_generation"] = true;
  result["image_urls"] = answer.urls;
  result["error"] = has_images ? nlohmann::json(nullptr) : nlohmann::json(answer.reply);
  return result;
}

// Everything before the rounds: settings, route binding, the conversation with its prompt
// blocks and the user's message, and its first save.
protocol::Result<TurnSettings> set_up_turn(TurnEngineContext& ctx, const TurnRequest& request,
                                           const runtime::CancellationToken& token) {
  TurnSettings turn = read_settings(ctx, request, token);
  // Replaces the binding an earlier turn of this conversation left, so the table holds the values
  // of the latest turn.
  ctx.state->turn_bindings.lock()->insert_or_assign(
      turn.conversation_id,
      agent_state::TurnBinding{turn.provider, turn.user_model, turn.base_url});
  // All three must hold: a kind that speaks to the official service, its host, and an official
  // model id. The flag opens the model ladder, the switch after a stall and the image route by
  // wording, so a custom host with an official model name gets none of them.
  turn.official = official_kind(turn.kind) && provider::is_official_cloud_host(turn.base_url) &&
                  membership::is_official_model_id(turn.user_model);
  turn.selected_scheme_id = agent_state::selected_scheme_id(*ctx.state);
  // A conversation of an earlier run is taken from the store first: a new one in its place
  // would be saved over it. An id made for this request cannot be stored yet.
  if (!request.new_conversation_id) {
    if (auto loaded =
            agent_state::load_stored_conversation(*ctx.core, *ctx.state, turn.conversation_id);
        !loaded) {
      return std::unexpected(loaded.error());
    }
  }
  // Keeps the list of additions until the save has succeeded; it is the only record of what to
  // take back.
  const TurnAdditions added = add_turn_messages(ctx, turn);
  // Before any model request, so the user's message is kept however the turn ends, and a
  // store that cannot take it fails the turn before a request is sent (and billed), changing
  // nothing. The turn's closing save flushes this one.
  if (auto saved = agent_state::persist_conversation(*ctx.core, *ctx.state, turn.conversation_id,
                                                     agent_state::SaveSync::Deferred);
      !saved) {
    take_back_turn_messages(ctx, turn, added);
    return std::unexpected(saved.error());
  }
  return turn;
}

// An image model always takes this route. Another model does so only on an official turn whose
// message asks for a picture while tools cannot be used: in Chat mode, or with tools off. In
// another mode with tools on, the same message goes to the model rounds.
bool takes_image_route(const TurnSettings& turn) {
  const bool tools_usable = turn.mode != ConversationMode::Chat && turn.tools_enabled;
  return membership::is_image_model_alias(turn.user_model) ||
         (turn.official && membership::wants_image_generation(turn.message) && !tools_usable);
}

}  // namespace

// Makes the token under which this turn can be cancelled and puts it in the table. A conversation
// has one entry, so the newest turn takes it over and the turn before it is cancelled. Copies of a
// token share one state, so the returned copy and the one in the table are cancelled together.
runtime::CancellationToken register_turn_token(agent_state::AgentHostState& state,
                                               const std::string& conversation_id,
                                               std::uint64_t arrival) {
  runtime::CancellationToken token;
  std::optional<runtime::CancellationToken> previous;
  {
    // The check for an earlier cancel and the insertion happen under one lock, so a cancel that
    // takes the same lock cannot fall between them.
    auto table = state.cancel_handles.lock();
    if (state.host_stop.cancelled() ||
        agent_state::turn_was_cancelled_before_it_began(state, conversation_id, arrival)) {
      // The token is still registered when it starts out cancelled; the turn then runs its set-up
      // and stops at the first check.
      token.cancel();
    }
    auto [it, inserted] = table->try_emplace(conversation_id, token);
    if (!inserted) {
      previous = std::move(it->second);
      it->second = token;
    }
  }
  // Done after the lock is released, so whatever the cancel sets off does not run while the table
  // is held.
  if (previous) previous->cancel();
  return token;
}

void release_turn_token(agent_state::AgentHostState& state, const std::string& conversation_id,
                        const runtime::CancellationToken& token) {
  auto table = state.cancel_handles.lock();
  auto it = table->find(conversation_id);
  // A newer turn may have replaced the entry: if B took over from A, A's release finds B's token
  // and leaves it, so B can still be cancelled.
  if (it != table->end() && it->second.same_token(token)) table->erase(it);
}

// Runs a turn from registration to result: set-up, then one of the short routes or the model
// rounds. Each early way out releases the token itself; after successful rounds, finish_turn
// receives it along with the result.
protocol::Answer run_agent_chat_turn(TurnEngineContext& ctx, const TurnRequest& request) {
  // Registered before the set-up starts any child, so a cancel from here on ends it too.
  runtime::CancellationToken token =
      register_turn_token(*ctx.state, request.conversation_id, request.arrival);
  runtime::CancelRegistration caller_stop;
  // The registration is kept in a local variable so that the caller's stop stays linked to the
  // token until this function returns, through the rounds and the finish.
  if (request.stop) caller_stop = request.stop->on_cancel([token] { token.cancel(); });
  auto turn = set_up_turn(ctx, request, token);
  std::optional<protocol::Answer> ended_early;
  if (!turn) {
    ended_early = std::unexpected(turn.error());
  } else if (!token.cancelled() && takes_image_route(*turn)) {
    ended_early = image_route(ctx, *turn);
  } else if (!turn->api_key) {
    ended_early = no_key_route(ctx, *turn);
  }
  // Covers a failed set-up as well as both short routes, so the table entry is removed whichever
  // of them ended the turn.
  if (ended_early) {
    release_turn_token(*ctx.state, request.conversation_id, token);
    return std::move(*ended_early);
  }
  // A turn cancelled during its set-up ends at the start of its first round, before any
  // model request.
  auto rounds = run_model_rounds(ctx, *turn, token);
  if (!rounds) {
    release_turn_token(*ctx.state, request.conversation_id, token);
    return std::unexpected(rounds.error());
  }
  return finish_turn(ctx, *turn, token, std::move(*rounds));
}

}  // namespace zelk::turn
