/*
 * Answers a documentation lookup with one compact JSON string, for failures as well as results.
 * search_docs checks the arguments and then takes one of two paths: a given source address is
 * fetched and stripped to text, otherwise the topic goes to the search service and
 * docs_search_reply shapes the answer. Both paths go through fetch_text, whose failure reply is
 * already finished text and is passed on unchanged. No state is kept between calls.
 */
#include "host_tools/docs_search.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "http/client.h"
#include "http/url.h"
#include "json/text_parser.h"
#include "membership/endpoints.h"
#include "text/html_text.h"
#include "text/utf8.h"

namespace zelk::host_tools {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxRows = 6;
constexpr std::size_t kSummaryChars = 6000;

// None covers arguments that are not an object, a missing key, a value that is not a string and a
// string of whitespace only, so callers need a single test.
std::optional<std::string> trimmed_text(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  const auto trimmed = text::trim_whitespace(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string docs_failure(std::string_view error, std::optional<std::string> detail = std::nullopt) {
  Json reply = {{"ok", false}, {"error", error}};
  // The key is left out when there is no detail, rather than sent as null.
  if (detail) reply["detail"] = *detail;
  return zelk::json::dump_compact(reply);
}

struct Fetched {
  std::optional<std::string> body;
  std::string reply;  // the failure reply when there is no body
};

// The body as text; a request that was not answered is a fetch failure, a body that broke off
// (or came too slowly) a decode failure. The status is not looked at.
Fetched fetch_text(const std::string& url, const DocsSearchOptions& options) {
  http::Request req;
  req.method = "GET";
  req.url = url;
  req.headers = {{"User-Agent", "zelk-agent/1.0"}};
  req.connect_timeout = options.timeout;
  req.idle_timeout = options.timeout;
  // The total limit bounds the whole exchange; with equal values the other two can never allow
  // more time than it does.
  req.total_timeout = options.timeout;
  auto result = http::fetch(req, {});
  if (result.error) {
    return {std::nullopt,
            docs_failure(result.error->after_headers ? "decode_failed" : "docs_fetch_failed",
                         result.error->message)};
  }
  // Lossy decoding keeps the text valid UTF-8, which the JSON replies built from it need.
  return {text::decode_utf8_lossy(result.value.body), {}};
}

std::string text_member(const Json& hit, std::string_view key) {
  if (!hit.is_object()) return "";
  auto it = hit.find(key);
  return it != hit.end() && it->is_string() ? it->get<std::string>() : "";
}

Json docs_result_rows(const Json& hits, std::size_t limit) {
  Json rows = Json::array();
  if (!hits.is_array()) return rows;
  for (const Json& hit : hits) {
    // The limit counts rows, and a hit that is not an object still makes one, with three empty
    // strings.
    if (rows.size() >= limit) break;
    rows.push_back({{"title", text_member(hit, "title")},
                    {"url", text_member(hit, "url")},
                    {"description", text_member(hit, "description")}});
  }
  return rows;
}

// Expects rows from docs_result_rows, where the three members are strings; get would throw on
// another type. A row with title A, url u and description d becomes "A — u", a line break and "d",
// with a blank line between rows.
std::string docs_result_lines(const Json& rows) {
  std::string joined;
  for (const Json& row : rows) {
    if (!joined.empty()) joined += "\n\n";
    joined += row["title"].get<std::string>() + " — " + row["url"].get<std::string>() + "\n" +
              row["description"].get<std::string>();
  }
  return joined;
}

}  // namespace

std::string search_docs(const Json& args, const DocsSearchOptions& options) {
  const auto topic = trimmed_text(args, "topic");
  if (!topic) return docs_failure("topic_required");

  if (const auto source = trimmed_text(args, "source")) {
    if (!source->starts_with("http://") && !source->starts_with("https://")) {
      return docs_failure("invalid_source_url");
    }
    const Fetched page = fetch_text(*source, options);
    if (!page.body) return page.reply;
    return zelk::json::dump_compact(
        Json{{"ok", true},
             {"topic", *topic},
             {"source", *source},
             {"summary", text::strip_html_for_docs(*page.body, kSummaryChars)}});
  }

  // The topic is form-encoded so that a "&" or "=" in it stays part of the search value. The
  // finished address is also reported as the reply's source.
  const std::string url = membership::endpoints().docs_search +
                          "/api/search?search=" + http::form_encode_query(*topic) + "&locale=en-us";
  const Fetched answer = fetch_text(url, options);
  if (!answer.body) return answer.reply;
  return docs_search_reply(*topic, url, *answer.body);
}

std::string docs_search_reply(std::string_view topic, std::string_view url, std::string_view body) {
  const auto parsed = zelk::json::parse_text(body);
  if (!parsed) return docs_failure("decode_failed", parsed.error().to_string());

  // An answer without "results", or with one that is not an array, ends as success with no rows;
  // only text that does not parse is a failure.
  Json hits = Json::array();
  if (parsed->is_object()) {
    if (auto it = parsed->find("results"); it != parsed->end()) hits = *it;
  }
  const Json rows = docs_result_rows(hits, kMaxRows);
  // The cut applies to the joined summary alone; the rows in "results" keep their full texts.
  const std::string summary(text::take_chars(docs_result_lines(rows), kSummaryChars));
  return zelk::json::dump_compact(Json{{"ok", true},
                                       {"topic", topic},
                                       {"source", url},
                                       {"engine", "microsoft-learn"},
                                       {"summary", summary},
                                       {"results", rows}});
}

}  // namespace zelk::host_tools
