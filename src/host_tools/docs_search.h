#pragma once
// zelk_docs_query: documentation looked up without a browser. A topic is asked of the
// documentation search service and answered as rows and a plain-text summary; a `source`
// address is fetched instead and answered as the page's plain text.
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace zelk::host_tools {

struct DocsSearchOptions {
  // The whole exchange with the service or the page.
  std::chrono::milliseconds timeout = std::chrono::seconds(15);
};

// The reply, compact JSON: "ok" true with the rows or the page text, or "ok" false with
// "error" ("topic_required", "invalid_source_url", "docs_fetch_failed", "decode_failed")
// and, for the last two, the client's "detail".
std::string search_docs(const nlohmann::json& args, const DocsSearchOptions& options = {});

// The reply to the search service's answer `body` for `topic`, asked at `url`.
std::string docs_search_reply(std::string_view topic, std::string_view url, std::string_view body);

}  // namespace zelk::host_tools
