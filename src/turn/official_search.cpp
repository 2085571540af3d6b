/*
 * Sends a trimmed query to the official cloud as one non-streamed chat completion and wraps the
 * reply in a JSON search result. The query and the sign-in are checked first, so either refusal
 * comes before the chat request is sent. The reply then takes one of two shapes: text that parses
 * as JSON is kept whole beside the sources read from it, and other text becomes a summary with a
 * single source that points at the site.
 */
#include "turn/official_search.h"

#include <nlohmann/json.hpp>

#include "agent_state/official_target.h"
#include "json/text_parser.h"
#include "membership/endpoints.h"
#include "membership/schemes.h"
#include "membership/search_readers.h"
#include "provider/request.h"
#include "provider/stream.h"
#include "runtime/cancellation.h"
#include "text/utf8.h"
#include "turn/review_sidechain.h"

namespace zelk::turn {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kProseSnippetChars = 800;

Json sources_json(const std::vector<conversation::ScoutSource>& sources) {
  Json list = Json::array();
  for (const auto& source : sources) list.push_back(conversation::write_scout_source(source));
  return list;
}

}  // namespace

Json official_search_result(std::string_view model, const std::string& query,
                            const std::string& answer) {
  Json result = {{"engine", "official_morvek_search"},
                 {"ok", true},
                 {"product_model", model},
                 {"query", query},
                 {"server", "morvek"},
                 {"tool", "mcp__morvek__web_search"}};
  if (auto parsed = zelk::json::parse_text(answer)) {
    // The sources have to be read before the next line moves the parsed value out; in the other
    // order the reader would see a moved-from value.
    result["sources"] = sources_json(membership::extract_search_sources(*parsed, query));
    result["result"] = std::move(*parsed);
    result["note"] = "Official Morvek Search (membership) — cite sources; DDG not used";
    return result;
  }
  // The snippet is bounded by kProseSnippetChars while the summary keeps the whole answer: prose
  // of 3000 characters gives a snippet of 800 and a summary of 3000.
  result["sources"] =
      Json::array({{{"snippet", std::string(text::take_chars(answer, kProseSnippetChars))},
                    {"title", "Official search: " + query},
                    {"url", membership::endpoints().site}}});
  result["summary"] = answer;
  result["note"] = "Official search returned prose; treat as summary not invent URLs";
  return result;
}

std::expected<std::string, std::string> official_web_search(std::string_view query,
                                                            agent_state::AgentHostState& state) {
  const std::string trimmed(text::trim_whitespace(query));
  if (trimmed.empty()) return std::unexpected(std::string("query_required"));
  auto target = agent_state::official_cloud_target(state);
  if (!target) return std::unexpected(std::string("membership_sign_in_required"));
  while (target->base.ends_with('/')) target->base.pop_back();

  const std::string model = membership::official_model_for_task(
      membership::OfficialTaskKind::search, "auto", std::nullopt);
  const auto client = provider::ChatStreamClient::create(
      provider::ProviderConfig{target->base, model, target->token, provider::ProviderKind::OpenAI});
  provider::ChatCompletionRequest request;
  request.model = model;
  request.messages = {{"user", trimmed, {}, {}, {}}};
  request.temperature = 0.2;
  request.max_tokens = 2048;
  request.stream = false;
  // The token is made here and handed to nobody else, so no caller can cancel this search; the
  // time limit inside the helper is what ends a stalled call.
  auto reply = complete_chat_with_timeout(client, request, runtime::CancellationToken());
  if (!reply) return std::unexpected("official_search_failed: " + reply.error());
  const std::string answer(text::trim_whitespace(*reply));
  return zelk::json::dump_pretty(official_search_result(model, trimmed, answer));
}

}  // namespace zelk::turn
