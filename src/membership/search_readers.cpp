/*
 * Three independent readers turn search replies into ScoutSource entries. The topic reader appends
 * to the caller's list and recurses through groups, the page reader scans HTML by byte position,
 * and the official reader tries a fixed series of JSON paths before settling for a plain answer
 * text. They share no state; the endpoint record supplies the domain whose links are dropped and
 * the site address given to hits without a link of their own.
 */
#include "membership/search_readers.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "membership/endpoints.h"
#include "text/utf8.h"

namespace zelk::membership {
namespace {

using Json = nlohmann::json;
using conversation::ScoutSource;

// The value of the first of `keys` that `item` has, when it is text; else `fallback`.
std::string first_present_text(const Json& item, std::initializer_list<std::string_view> keys,
                               std::string_view fallback) {
  for (std::string_view key : keys) {
    auto it = item.find(key);
    if (it == item.end()) continue;
    // The first key present decides, even with a value of the wrong kind: {"title": null, "name":
    // "A"} gives the fallback, not "A".
    return it->is_string() ? it->get<std::string>() : std::string(fallback);
  }
  return std::string(fallback);
}

// Up to 12 items of one candidate list.
void read_official_items(const Json& list, std::string_view query, std::string_view home,
                         std::vector<ScoutSource>& sources) {
  // The cap counts items looked at, not hits kept: when the first 12 of 20 items are unusable, the
  // list yields nothing.
  const std::size_t count = std::min<std::size_t>(list.size(), 12);
  for (std::size_t i = 0; i < count; ++i) {
    const Json& item = list[i];
    if (!item.is_object()) continue;
    std::string title = first_present_text(item, {"title", "name"}, query);
    std::string url = first_present_text(item, {"url", "link", "href"}, "");
    std::string snippet =
        first_present_text(item, {"snippet", "summary", "description", "text"}, "");
    // A title alone does not make a hit, since it may be no more than the query put in as
    // fallback.
    if (url.empty() && snippet.empty()) continue;
    if (url.empty()) url = home;
    sources.push_back({std::move(title), std::move(url), std::move(snippet)});
  }
}

}  // namespace

void collect_related_topics(const Json& entry, std::vector<ScoutSource>& sources,
                            std::size_t limit) {
  if (sources.size() >= limit || !entry.is_object()) return;
  if (auto topics = entry.find("Topics"); topics != entry.end() && topics->is_array()) {
    for (const Json& inner : *topics) {
      if (sources.size() >= limit) break;
      collect_related_topics(inner, sources, limit);
    }
    // A group stands only for its inner topics: its own Text and FirstURL are not read, even when
    // Topics is empty.
    return;
  }
  const auto text_it = entry.find("Text");
  const std::string text =
      text_it != entry.end() && text_it->is_string() ? text_it->get<std::string>() : "";
  const auto url_it = entry.find("FirstURL");
  if (url_it == entry.end() || !url_it->is_string()) return;
  const auto& url = url_it->get_ref<const std::string&>();
  if (url.size() <= 3 || !url.starts_with("http") || text.empty()) return;
  sources.push_back({std::string(text::take_chars(text, 80)), url, text});
}

std::vector<ScoutSource> parse_lite_search_results(std::string_view html, std::size_t limit) {
  // Positions below are bytes of well-formed text.
  const std::string page = text::decode_utf8_lossy(html);
  const std::string own_domain = endpoints().search_domain;
  constexpr std::string_view kLink = "href=\"http";
  std::vector<ScoutSource> sources;
  std::size_t pos = 0;
  // The link marker is 10 bytes long, so a remainder of 10 bytes or fewer has no room for a marker
  // and a closing quote.
  while (pos + 10 < page.size() && sources.size() < limit) {
    const std::size_t link = page.find(kLink, pos);
    if (link == std::string::npos) break;
    // Skips the 6 bytes of href=" so that the address keeps its "http": a marker found at 20 gives
    // an address starting at 26.
    const std::size_t url_start = link + 6;
    const std::size_t url_end = page.find('"', url_start);
    if (url_end == std::string::npos) break;
    // Moves on before the checks below, because their `continue` would otherwise find the same
    // link again without end.
    pos = url_end;
    std::string url = page.substr(url_start, url_end - url_start);
    // The engine's own navigation, ads and redirect links.
    if (!own_domain.empty() && url.find(own_domain) != std::string::npos) continue;
    // Before the title is looked for: that look may scan the rest of the page, and only
    // links that become hits may pay for it.
    const bool seen = std::any_of(sources.begin(), sources.end(),
                                  [&](const ScoutSource& s) { return s.url == url; });
    if (seen) continue;

    std::string title;
    // The title is the text between the next '>' and the '<' after it. A link that opens straight
    // into another tag, as in <a href="http..."><b>Name</b>, gives an empty title and so gets the
    // first 60 characters of its address.
    const std::size_t open = page.find('>', url_end);
    const std::size_t close = open == std::string::npos ? open : page.find('<', open + 1);
    if (close != std::string::npos) {
      title = std::string(
          text::trim_whitespace(std::string_view(page).substr(open + 1, close - open - 1)));
    }
    if (title.size() <= 2) title = std::string(text::take_chars(url, 60));
    sources.push_back({std::move(title), std::move(url), std::nullopt});
  }
  return sources;
}

std::vector<ScoutSource> extract_search_sources(const Json& reply, std::string_view query) {
  const std::string home = endpoints().site;
  std::vector<ScoutSource> sources;
  if (!reply.is_object()) return sources;
  const Json::json_pointer paths[] = {
      Json::json_pointer("/sources"), Json::json_pointer("/results"),
      Json::json_pointer("/result/sources"), Json::json_pointer("/result/results"),
      Json::json_pointer("/data/results")};
  for (const auto& path : paths) {
    // Tested first because `at` throws when the path does not resolve.
    if (!reply.contains(path)) continue;
    const Json& candidate = reply.at(path);
    if (candidate.is_array()) read_official_items(candidate, query, home, sources);
    // Lists are not merged: the first one that yields a hit wins, while an empty or unusable one
    // lets the next path have its turn.
    if (!sources.empty()) break;
  }
  if (!sources.empty()) return sources;

  for (std::string_view key : {"summary", "answer"}) {
    auto it = reply.find(key);
    if (it == reply.end()) continue;
    if (it->is_string()) {
      sources.push_back({"Official search: " + std::string(query), home,
                         std::string(text::take_chars(it->get_ref<const std::string&>(), 800))});
    }
    // The first key present ends the search, so a "summary" that is not text hides a usable
    // "answer".
    break;
  }
  return sources;
}

}  // namespace zelk::membership
