/*
 * Collects search hits from up to two GET requests and renders them as one JSON card.
 * fallback_web_search owns the list: instant_answer_sources fills it from the first reply, the
 * lite page adds to it when it is short, and a plain link stands in when it is still empty. A
 * failed request or an unparsable reply adds nothing and raises no error, so the steps after it
 * still run.
 */
#include "turn/fallback_search.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "http/client.h"
#include "http/url.h"
#include "json/text_parser.h"
#include "membership/endpoints.h"
#include "membership/search_readers.h"

namespace zelk::turn {
namespace {

using conversation::ScoutSource;
using Json = nlohmann::json;

constexpr std::string_view kCardNote =
    "Official Search card JSON — cite sources; absorb into DuvuvEvediz";

// The body of a GET, or none when it could not be had whole.
std::optional<http::Response> get(const std::string& url, const FallbackSearchOptions& options) {
  http::Request req;
  req.method = "GET";
  req.url = url;
  req.headers = {{"User-Agent", "zelk-host/0.1.5 (+" + membership::endpoints().site + ")"}};
  // The same limit bounds connecting, idling and the whole request. The two requests run one after
  // the other, so a search may take about twice the timeout, 40 seconds by default.
  req.connect_timeout = options.timeout;
  req.idle_timeout = options.timeout;
  req.total_timeout = options.timeout;
  auto result = http::fetch(req, {});
  // Only a fetch error gives none; an HTTP error status still comes back as a response.
  if (result.error) return std::nullopt;
  return std::move(result.value);
}

std::string text_or(const Json& reply, std::string_view key, std::string fallback) {
  // A member that is missing, null or not a string gives the fallback.
  auto it = reply.find(key);
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

void add_instant_answer(const Json& reply, std::string_view query, std::size_t limit,
                        std::vector<ScoutSource>& sources) {
  if (!reply.is_object()) return;
  const auto& e = membership::endpoints();
  // The service answers most queries with an empty abstract: that is no hit.
  if (auto it = reply.find("AbstractText");
      it != reply.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    sources.push_back({text_or(reply, "Heading", std::string(query)),
                       text_or(reply, "AbstractURL", e.search_home), it->get<std::string>()});
  }
  if (auto it = reply.find("RelatedTopics"); it != reply.end() && it->is_array()) {
    for (const Json& entry : *it) {
      membership::collect_related_topics(entry, sources, limit);
      // An abstract hit already in the list uses up part of the limit: with a limit of 5, the loop
      // ends once four topic hits have joined it.
      if (sources.size() >= limit) break;
    }
  }
}

std::string render_card(std::string_view query, const std::vector<ScoutSource>& sources) {
  Json list = Json::array();
  for (const auto& s : sources) {
    list.push_back({{"snippet", s.snippet ? Json(*s.snippet) : Json(nullptr)},
                    {"title", s.title},
                    {"url", s.url}});
  }
  const Json card = {
      {"engine", "duckduckgo"}, {"note", kCardNote}, {"query", query}, {"sources", list}};
  return zelk::json::dump_pretty(card);
}

}  // namespace

std::vector<ScoutSource> instant_answer_sources(std::string_view body, std::string_view query,
                                                std::size_t limit) {
  std::vector<ScoutSource> sources;
  if (auto reply = zelk::json::parse_text(body)) add_instant_answer(*reply, query, limit, sources);
  return sources;
}

std::string fallback_web_search(std::string_view query, std::size_t limit,
                                const FallbackSearchOptions& options) {
  const auto e = membership::endpoints();
  const std::string encoded = http::form_encode_query(query);
  std::vector<ScoutSource> sources;

  if (auto answer =
          get(e.search_api + "/?q=" + encoded + "&format=json&no_html=1&skip_disambig=1", options);
      answer && answer->status >= 200 && answer->status <= 299) {
    sources = instant_answer_sources(answer->body, query, limit);
  }
  if (sources.size() <= 1) {
    if (auto page = get(e.search_lite + "/lite/?q=" + encoded, options)) {
      // The sizes are unsigned, so the comparison keeps the subtraction from wrapping. With a
      // limit of 8 and one hit there is room for 7; with a limit of 1 there is none.
      const std::size_t room = sources.size() >= limit ? 0 : limit - sources.size();
      for (auto& hit : membership::parse_lite_search_results(page->body, room)) {
        sources.push_back(std::move(hit));
      }
    }
  }
  if (sources.empty()) {
    sources.push_back({"Search: " + std::string(query), e.search_home + "/?q=" + encoded,
                       "No structured results; open this search page."});
  }
  return render_card(query, sources);
}

}  // namespace zelk::turn
