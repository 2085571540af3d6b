/*
 * Reads a search result text all or nothing on addresses: one element without a text address
 * discards the whole list, so callers get either every source or none. Titles and snippets are
 * lenient and fall back to the address or stay unset.
 */
#include "membership/web_search_results.h"

#include <nlohmann/json.hpp>

#include "json/text_parser.h"

namespace zelk::membership {
namespace {

using Json = nlohmann::json;

// The member under `key`, or else under `alias`.
const Json* either(const Json& object, std::string_view key, std::string_view alias) {
  // Presence decides, not kind: {"sources": null, "results": [...]} yields the null, and the
  // result is then refused.
  if (auto it = object.find(key); it != object.end()) return &*it;
  if (auto it = object.find(alias); it != object.end()) return &*it;
  return nullptr;
}

}  // namespace

std::optional<std::vector<conversation::ScoutSource>> parse_web_search_results(
    std::string_view result_text) {
  auto parsed = json::parse_text(result_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json* list = either(*parsed, "sources", "results");
  if (list == nullptr || !list->is_array() || list->empty()) return std::nullopt;

  std::vector<conversation::ScoutSource> sources;
  for (const Json& element : *list) {
    if (!element.is_object()) return std::nullopt;
    const Json* url = either(element, "url", "link");
    if (url == nullptr || !url->is_string()) return std::nullopt;
    conversation::ScoutSource source;
    source.url = url->get<std::string>();
    const auto title = element.find("title");
    // An empty text title is kept as it is; only a missing or non-text one is replaced by the
    // address.
    source.title =
        title != element.end() && title->is_string() ? title->get<std::string>() : source.url;
    if (const Json* snippet = either(element, "snippet", "description");
        snippet != nullptr && snippet->is_string()) {
      source.snippet = snippet->get<std::string>();
    }
    sources.push_back(std::move(source));
  }
  return sources;
}

}  // namespace zelk::membership
