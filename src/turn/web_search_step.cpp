/*
 * A tool output that is a marked search envelope is replaced by the results of a search; other
 * outputs pass through unchanged. search() recognises the envelope and chooses the service, then
 * the successful output is parsed back into sources that go into the conversation's scout digest.
 * The conversation is saved after that, and a failed save is only logged, so the model still gets
 * its results.
 */
#include "turn/web_search_step.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent_state/conversation_access.h"
#include "agent_state/state.h"
#include "conversation/scout_digest_upkeep.h"
#include "json/text_parser.h"
#include "membership/web_search_results.h"
#include "runtime/logging.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "turn/official_search.h"

namespace zelk::turn {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kMarker = "__zelk_web_search";

std::expected<std::string, std::string> search(std::string_view output,
                                               agent_state::AgentHostState& state,
                                               const FallbackSearchOptions& options) {
  const std::string_view trimmed = text::trim_whitespace(output);
  // A substring test spares ordinary outputs the JSON parse. Text may mention the marker without
  // being an envelope, so the checks below still decide.
  if (trimmed.find(kMarker) == std::string_view::npos) return std::string(output);
  const auto envelope = zelk::json::parse_text(trimmed);
  if (!envelope || !envelope->is_object()) return std::string(output);
  // The marker must be the JSON value true; 1 or "true" leave the output as it was, surrounding
  // whitespace included.
  if (auto marker = envelope->find(kMarker); marker == envelope->end() || *marker != true) {
    return std::string(output);
  }
  const auto query = envelope->find("query");
  // Once the marker is confirmed, a missing query is an error and no longer a reason to pass the
  // output through.
  if (query == envelope->end() || !query->is_string()) {
    return std::unexpected(std::string("web_search missing query"));
  }
  const auto max_results = envelope->find("max_results");
  // Only the fallback search receives this limit; the official one is given just the query and the
  // state.
  const std::size_t limit =
      web_search_limit(max_results == envelope->end() ? Json(nullptr) : *max_results);
  const auto& text = query->get_ref<const std::string&>();

  if (prefers_official_search(state)) {
    // A failed official search (no member signed in, service trouble) is not the model's
    // concern: the fallback answers instead.
    if (auto official = official_web_search(text, state)) return std::move(*official);
  }
  return fallback_web_search(text, limit, options);
}

void absorb_into_scout_digest(const std::string& output, const std::string& conversation_id,
                              core::CoreService& core, agent_state::AgentHostState& state) {
  const auto sources = membership::parse_web_search_results(output);
  if (!sources || sources->empty()) return;
  {
    // The inner block releases the conversations lock before persist_conversation is called with
    // the same state, so the save does not run under it.
    auto conversations = state.conversations.lock();
    if (auto it = conversations->find(conversation_id); it != conversations->end()) {
      conversation::absorb_search_into_scout_digest(it->second.session_memory.scout_digest,
                                                    *sources, "from zelk_web_search");
    }
  }
  if (auto saved = agent_state::persist_conversation(core, state, conversation_id); !saved) {
    runtime::logger("zelk_host::agent")
        ->warn("web search sources not saved for {}: {}", conversation_id, saved.error().text);
  }
}

}  // namespace

bool prefers_official_search(agent_state::AgentHostState& state) {
  auto store = state.lock_credentials();
  auto value = store->get_credential_secret(kPreferOfficialId);
  if (!value) return true;
  return !(*value == "0" || text::ascii_lower(*value) == "false");
}

std::size_t web_search_limit(const Json& max_results) {
  std::optional<std::uint64_t> given;
  if (max_results.is_number_unsigned()) {
    given = max_results.get<std::uint64_t>();
  } else if (max_results.is_number_integer() && max_results.get<std::int64_t>() >= 0) {
    given = static_cast<std::uint64_t>(max_results.get<std::int64_t>());
  }
  // Reached for null, -1, 2.5 or "5", which get 8 and not the lower bound of the clamp.
  if (!given) return 8;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*given, 1, 12));
}

std::expected<std::string, std::string> web_search_envelope_step(
    std::string_view output, const std::optional<std::string>& conversation_id,
    core::CoreService& core, agent_state::AgentHostState& state,
    const FallbackSearchOptions& options) {
  auto result = search(output, state, options);
  // Runs for each success, a passed-through output included; one that yields no sources returns
  // before the digest or the save is touched.
  if (result && conversation_id) absorb_into_scout_digest(*result, *conversation_id, core, state);
  return result;
}

}  // namespace zelk::turn
