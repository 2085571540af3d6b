/*
 * Runs search_docs against a loopback service that gives scripted replies. A topic alone goes to
 * the search address and comes back as rows with a summary; a topic with a source fetches that
 * page and returns its text. A reply is pushed before the search that uses it, and the recorded
 * requests then show what was sent. Failures are JSON too, with ok false and an error name, so
 * they are parsed like any answer.
 */
#include "host_tools/docs_search.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host_tools/host_tools_fixture.h"
#include "membership/endpoints_guard.h"
#include "support/loopback_services.h"

namespace zelk::host_tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zelk::testing::FakeProvider;
using zelk::testing::LoopbackServices;
using zelk::testing::ProviderScript;
using zelk::testing::Service;

// One search result as the service would send it. The extra key must not turn up in the rows the
// tool returns.
json hit(int i) {
  return {{"title", "T" + std::to_string(i)},
          {"url", "https://docs.test/" + std::to_string(i)},
          {"description", "D" + std::to_string(i)},
          {"extra", 1}};
}

class DocsSearch : public ::testing::Test {
 protected:
  json search(const json& args, DocsSearchOptions options = {}) {
    return json::parse(search_docs(args, options));
  }

  // The order of these members matters: the reference and the guard both use services_, so it is
  // built first, and it is destroyed last, after the guard has gone.
  LoopbackServices services_{Service::docs_search};
  FakeProvider& service_ = services_.docs();
  membership::EndpointsGuard guard_{services_.endpoints()};
};

TEST_F(DocsSearch, ATopicAsksTheServiceAndAnswersSixRowsAndTheirSummary) {
  json hits = json::array();
  for (int i = 0; i < 10; ++i) hits.push_back(hit(i));
  // A title that is not text becomes an empty one; the row is kept, and its summary line starts
  // with the dash.
  hits[1]["title"] = 42;
  service_.push(ProviderScript::reply(200, json{{"results", hits}}.dump()));
  const std::string text = search_docs({{"topic", "  C# async await "}});
  const json got = json::parse(text);
  // The topic is trimmed and then encoded: # becomes %23 and a space becomes +. A bare # would
  // begin a fragment and cut the query off after C.
  const std::string url = service_.base_url() + "/api/search?search=C%23+async+await&locale=en-us";
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["topic"], "C# async await");
  EXPECT_EQ(got["engine"], "microsoft-learn");
  EXPECT_EQ(got["source"], url);
  ASSERT_EQ(got["results"].size(), 6u);
  EXPECT_EQ(got["results"][0],
            json({{"description", "D0"}, {"title", "T0"}, {"url", "https://docs.test/0"}}));
  EXPECT_EQ(got["results"][1]["title"], "");
  const std::string summary = got["summary"];
  EXPECT_TRUE(summary.starts_with("T0 — https://docs.test/0\nD0\n\n — https://docs.test/1\nD1\n\n"))
      << summary;
  // The sixth row ends the summary with no blank line after it, although ten were sent.
  EXPECT_TRUE(summary.ends_with("T5 — https://docs.test/5\nD5"));
  EXPECT_EQ(text, got.dump());  // compact, keys sorted

  const auto sent = service_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/api/search?search=C%23+async+await&locale=en-us");
  EXPECT_EQ(sent[0].headers.at("user-agent"), "zelk-agent/1.0");
}

TEST_F(DocsSearch, OddServiceAnswers) {
  // An answer without results is a success with an empty list. The blank source counts as none, so
  // the search address is asked.
  service_.push(ProviderScript::reply(200, R"({"count":0})"));
  EXPECT_EQ(search({{"topic", "x"}, {"source", "   "}})["results"], json::array());
  EXPECT_EQ(service_.requests().back().path, "/api/search");

  service_.push(ProviderScript::reply(
      200, json{{"results", json::array({{{"title", std::string(7000, 'a')}}})}}.dump()));
  // The summary is cut to 6000 characters, so a title of 7000 fills it alone.
  EXPECT_EQ(search({{"topic", "x"}})["summary"].get<std::string>(), std::string(6000, 'a'));

  // The status is not looked at: an error page is a body that is not JSON.
  service_.push(ProviderScript::reply(500, "<html>oops</html>", "text/html"));
  const json bad = search({{"topic", "x"}});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["error"], "decode_failed");
  EXPECT_FALSE(bad["detail"].get<std::string>().empty());
}

TEST_F(DocsSearch, ASourcePageIsAnsweredAsPlainText) {
  // The page is used although its status is 404. The style block goes with its content, the tags
  // go, and each run of blanks becomes one space, which leaves "Guide Read this".
  service_.push(ProviderScript::reply(
      404, "<html><style>p{}</style><h1>Guide</h1>\n<p>Read  <b>this</b></p></html>", "text/html"));
  const std::string page = service_.base_url() + "/guide?x=1";
  EXPECT_EQ(
      search({{"topic", "guide"}, {"source", " " + page + " "}}),
      json({{"ok", true}, {"topic", "guide"}, {"source", page}, {"summary", "Guide Read this"}}));
  EXPECT_EQ(service_.requests().back().target, "/guide?x=1");
}

TEST_F(DocsSearch, MissingTopicsBadSourcesAndUnreachableServicesSendNothingOrFail) {
  const std::pair<json, std::string> cases[] = {
      {json::object(), "topic_required"},
      {{{"topic", " \t "}}, "topic_required"},
      {{{"topic", 7}}, "topic_required"},
      {{{"source", "https://docs.test"}}, "topic_required"},
      {{{"topic", "t"}, {"source", "ftp://docs.test"}}, "invalid_source_url"},
      {{{"topic", "t"}, {"source", "HTTPS://docs.test"}}, "invalid_source_url"},
  };
  for (const auto& [args, error] : cases) {
    EXPECT_EQ(search(args), json({{"ok", false}, {"error", error}})) << args;
  }
  // All the cases above were turned down before a request went out.
  EXPECT_EQ(service_.request_count(), 0u);

  // Both pass the check of the scheme and fail only when fetched: the first has no host, and the
  // second names a port where no listener is expected.
  for (const std::string source : {"http://", "http://127.0.0.1:1/closed"}) {
    const json got = search({{"topic", "t"}, {"source", source}});
    EXPECT_EQ(got["error"], "docs_fetch_failed") << source;
    EXPECT_FALSE(got["detail"].get<std::string>().empty());
  }
}

TEST_F(DocsSearch, ASilentServiceOrAStalledBodyEndsWithinTheTimeLimit) {
  auto silent = ProviderScript::reply(200, "{}");
  silent.hold_before_headers = true;
  service_.push(silent);
  EXPECT_EQ(search({{"topic", "t"}}, {200ms})["error"], "docs_fetch_failed");
  // Released only after the search has returned; letting the reply go earlier could bring it in
  // within the 200 ms.
  service_.release();

  // The limit must outlast the headers even on a loaded machine: only the body stalls here,
  // and headers that came late would make this a fetch failure instead.
  auto stalled = ProviderScript::reply(200, R"({"results":[)");
  stalled.hold_after_chunks = true;
  service_.push(stalled);
  // The headers did arrive, so the cut-off body is taken as the answer and fails as JSON, unlike
  // the silent service above, which is a fetch failure.
  EXPECT_EQ(search({{"topic", "t"}}, {3s})["error"], "decode_failed");
  service_.release();
}

using HostToolsDocs = testing::HostToolsTest;

// The alias gives these tests a suite name of their own on the shared fixture. That fixture has no
// docs service, so the test starts one, and the guard has to live until the call is done.
TEST_F(HostToolsDocs, TheDispatcherRoutesTheDocsTool) {
  LoopbackServices services{Service::docs_search};
  membership::EndpointsGuard guard(services.endpoints());
  FakeProvider& service = services.docs();
  service.push(ProviderScript::reply(200, json{{"results", json::array({hit(1)})}}.dump()));
  const json got = json::parse(reply_text("zelk_docs_query", {{"topic", "rust"}}));
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["results"].size(), 1u);
  EXPECT_EQ(service.request_count(), 1u);
}

}  // namespace
}  // namespace zelk::host_tools
