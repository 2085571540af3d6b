// agent_scout_get, agent_scout_set, agent_scout_absorb_text and agent_scout_absorb_sources:
// the scout digest a conversation keeps of what exploration found.
#include <nlohmann/json.hpp>

#include "agent/conversation_edit.h"
#include "agent/handlers.h"
#include "agent_state/conversation_access.h"
#include "conversation/scout_digest.h"
#include "conversation/scout_digest_upkeep.h"
#include "json/args.h"
#include "membership/web_search_results.h"

namespace zelk::agent {
namespace {

using conversation::Conversation;
using protocol::Error;

// Loads a stored conversation into the table; never creates one.
protocol::Result<void> require_conversation(const nlohmann::json& args, AgentContext& ctx) {
  // Only success or failure matters here; the conversation found is not passed on, and callers
  // reach it later by id.
  if (auto found = agent_state::fetch_conversation(args, *ctx.core, *ctx.state); !found) {
    return std::unexpected(found.error());
  }
  return {};
}

// Changes the digest, saves the conversation and answers the digest.
protocol::Answer change_digest(AgentContext& ctx, const nlohmann::json& args, const std::string& id,
                               const std::function<void(conversation::DuvuvEvediz&)>& change) {
  // Edits, saves, then reads back. Callers run require_conversation first so that the conversation
  // is loaded, and each step runs only if the one before it succeeded.
  auto edited = edit_conversation(ctx, id, [&](Conversation& c) -> protocol::Result<void> {
    change(c.session_memory.scout_digest);
    return {};
  });
  if (!edited) return std::unexpected(edited.error());
  if (auto saved = agent_state::persist_conversation(*ctx.core, *ctx.state, id); !saved) {
    return std::unexpected(saved.error());
  }
  // Reads the id from args again, so args must be the ones that id came from. The answer is the
  // digest as the table holds it after the change.
  return scout_get(args, ctx);
}

// The sources given outright, else those of a search result text; an unreadable text
// gives none.
protocol::Result<std::vector<conversation::ScoutSource>> sources_arg(const nlohmann::json& args) {
  // The key's presence decides: sources that cannot be read are an error, and the "json" or "card"
  // text is not tried in their place.
  if (const nlohmann::json* given = json::member(args, "sources")) {
    auto read = conversation::scout_sources_from_value(*given);
    if (!read) return std::unexpected(Error::invalid_argument(std::move(read.error())));
    return std::move(*read);
  }
  if (auto text = json::arg_string_any(args, {"json", "card"})) {
    if (auto parsed = membership::parse_web_search_results(*text)) return std::move(*parsed);
  }
  // No sources is a valid result: the digest is still handed the empty list together with the
  // note, and the conversation is saved.
  return std::vector<conversation::ScoutSource>{};
}

}  // namespace

protocol::Answer scout_get(const nlohmann::json& args, AgentContext& ctx) {
  auto id = require_conversation_id(args);
  if (!id) return std::unexpected(id.error());
  if (auto found = require_conversation(args, ctx); !found) return std::unexpected(found.error());
  // The lock is held until the digest has been written out, so the iterator and the digest it
  // leads to stay valid while they are read.
  auto table = ctx.state->conversations.lock();
  auto it = table->find(*id);
  // The earlier check ran before this lock was taken, so the entry is looked up again and its
  // absence handled; dereferencing end would be undefined.
  if (it == table->end()) {
    return std::unexpected(Error::not_found("Conversation not found: " + *id));
  }
  return conversation::write_scout_digest(it->second.session_memory.scout_digest);
}

protocol::Answer scout_set(const nlohmann::json& args, AgentContext& ctx) {
  auto id = require_conversation_id(args);
  if (!id) return std::unexpected(id.error());
  const nlohmann::json* given = json::member(args, "digest");
  if (!given) return std::unexpected(Error::invalid_argument("digest required"));
  // The digest is read before the conversation is looked up, so a malformed one is refused without
  // loading or changing anything.
  auto digest = conversation::scout_digest_from_value(*given);
  if (!digest) return std::unexpected(Error::invalid_argument(std::move(digest.error())));
  if (auto found = require_conversation(args, ctx); !found) return std::unexpected(found.error());
  // Replaces the whole digest and merges nothing. The move empties the local digest, so this
  // change may run only once, as change_digest does on its direct path through the edit.
  return change_digest(ctx, args, *id,
                       [&](conversation::DuvuvEvediz& d) { d = std::move(*digest); });
}

protocol::Answer scout_absorb_text(const nlohmann::json& args, AgentContext& ctx) {
  auto id = require_conversation_id(args);
  if (!id) return std::unexpected(id.error());
  auto text = json::arg_string_any(args, {"text"});
  if (!text) return std::unexpected(Error::invalid_argument("text required"));
  // Names where the text came from; without one it is credited to "assistant".
  const std::string source = json::or_default(json::arg_string_any(args, {"source"}), "assistant");
  if (auto found = require_conversation(args, ctx); !found) return std::unexpected(found.error());
  return change_digest(ctx, args, *id, [&](conversation::DuvuvEvediz& d) {
    conversation::absorb_text_into_scout_digest(d, *text, source);
  });
}

protocol::Answer scout_absorb_sources(const nlohmann::json& args, AgentContext& ctx) {
  auto id = require_conversation_id(args);
  if (!id) return std::unexpected(id.error());
  // Checked before the sources are read, so with both an unknown conversation and malformed
  // sources the caller hears about the conversation. In scout_set the input is checked first.
  if (auto found = require_conversation(args, ctx); !found) return std::unexpected(found.error());
  auto sources = sources_arg(args);
  if (!sources) return std::unexpected(sources.error());
  const auto note = json::arg_string_any(args, {"note"});
  // The captures are references to locals, which is sound because change_digest uses the change
  // before it returns and does not keep it.
  return change_digest(ctx, args, *id, [&](conversation::DuvuvEvediz& d) {
    conversation::absorb_search_into_scout_digest(d, *sources, note);
  });
}

}  // namespace zelk::agent
