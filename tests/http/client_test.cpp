/*
 * Runs the HTTP client against scripted local servers and checks both ends: what the caller gets
 * back and what the server recorded. A test queues answers with push in the order the requests
 * will take them, and the last one goes on answering when nothing newer is queued. stream feeds a
 * success body to a handler piece by piece, while fetch returns it whole in value.body. An ok
 * result only means that the exchange ended properly, so a 401 is ok too; a failure carries a
 * kind, a message and whether the headers had already arrived. Both calls block, so tests that
 * cancel do it from a second thread.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_provider.h"

namespace zelk::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::ProviderScript;

// Leaves the method and the limits at their defaults; the first test relies on the default method
// being POST. The path is appended to the base URL as it stands, so it needs its leading slash.
Request post(const FakeProvider& fake, std::string path = "/chat/completions") {
  Request r;
  r.url = fake.base_url() + path;
  r.headers = {{"content-type", "application/json"}, {"Authorization", "Bearer k"}};
  r.body = R"({"a":1})";
  return r;
}

// The handler captures this, so the object must outlive the call it is passed to. A temporary, as
// in Collected{}.handler(), is enough: it lives until the end of the full expression, and stream
// has returned by then.
struct Collected {
  std::string text;
  int chunks = 0;
  ChunkHandler handler() {
    return [this](std::string_view c) {
      text.append(c);
      ++chunks;
      // True asks for more; false would end the stream.
      return true;
    };
  }
};

TEST(HttpStream, DeliversSuccessBodyInChunksAndSendsTheRequestAsGiven) {
  FakeProvider fake;
  // The second line is cut in the middle, "data: t" and then "wo\n", so the text below comes out
  // right only if the pieces are joined with nothing lost or added.
  fake.push(ProviderScript::sse({"data: one\n", "data: t", "wo\n"}));
  Collected got;
  auto result = stream(post(fake), got.handler(), {});
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(result.value.status, 200);
  EXPECT_EQ(got.text, "data: one\ndata: two\n");
  // A body that went to the handler is not kept a second time in the result.
  EXPECT_TRUE(result.value.body.empty());
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/chat/completions");
  // Sent as "Authorization" but looked up in lower case, as are the other recorded headers in
  // these tests.
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer k");
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
}

// The two pieces "bad " and "key" come back joined in value.body and the handler is not called
// once, so a caller never takes an error text for streamed content.
TEST(HttpStream, CollectsTheBodyOfAFailureStatusInsteadOfStreamingIt) {
  FakeProvider fake;
  auto script = ProviderScript::sse({"bad ", "key"});
  script.status = 401;
  fake.push(script);
  Collected got;
  auto result = stream(post(fake), got.handler(), {});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value.status, 401);
  EXPECT_EQ(result.value.body, "bad key");
  EXPECT_EQ(got.chunks, 0);
}

TEST(HttpStream, HandlerAnsweringFalseStopsWithoutError) {
  FakeProvider fake;
  auto script = ProviderScript::sse({"a", "b"});
  // Nothing releases this hold, so stream has to return because of the handler's false and not
  // because the body ended.
  script.hold_after_chunks = true;
  fake.push(script);
  auto result = stream(post(fake), [](std::string_view) { return false; }, {});
  EXPECT_TRUE(result.ok());
}

// The body so far is held back by the server until the caller has seen it: only a caller told
// before the wait can answer it (here: release the rest).
TEST(HttpStream, CaughtUpIsToldOnceWhatArrivedWasFedBeforeWaitingForMore) {
  FakeProvider fake;
  auto script = ProviderScript::sse({"a", "b", "c"});
  script.hold_after_chunks = true;
  fake.push(script);
  Request request = post(fake);
  request.idle_timeout = 10s;  // a caller never told fails here instead of hanging
  Collected got;
  std::vector<std::string> told;
  auto result = stream(request, got.handler(), {}, [&] {
    // Pieces may arrive together, so told can end up as "a", "ab", "abc" or as "abc" alone. That
    // is why only its last entry is fixed below, and why the release waits for the full text.
    told.push_back(got.text);
    if (got.text != "abc") return;
    // A release that comes before the server holds would be lost.
    EXPECT_TRUE(fake.wait_for_hold(10s));
    fake.release();
  });
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(got.text, "abc");
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), "abc");
  for (std::size_t i = 1; i < told.size(); ++i) EXPECT_NE(told[i], told[i - 1]);  // news only
}

TEST(HttpRequestChecks, HeaderValuesWithLineBreaksAreRefusedBeforeAnythingIsSent) {
  FakeProvider fake;
  // A line break could start a header of its own, as the first value tries to. The last value
  // needs its explicit length of 3: built from the literal alone, the string would end before the
  // zero byte and be a plain, valid "a".
  for (const std::string& value :
       std::vector<std::string>{"k\r\nX-Evil: 1", "k\n", "a\rb", std::string("a\0b", 3)}) {
    auto r = post(fake);
    r.headers.push_back({"x-api-key", value});
    auto result = fetch(r, {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->kind, ErrorKind::InvalidRequest);
    EXPECT_EQ(result.error->message, "invalid header value");
  }
  auto r = post(fake);
  r.headers.push_back({"Bad:Name", "v"});
  EXPECT_EQ(fetch(r, {}).error->message, "invalid header name");
  // Covers all five refused requests, the four values and the bad name.
  EXPECT_EQ(fake.request_count(), 0u);
  // A tab is a control character too, but it is allowed inside a value.
  EXPECT_TRUE(valid_header_value("Bearer sk-abc\t123"));
}

TEST(HttpRequestChecks, OnlyHttpAndHttpsAreFetchedAlsoAfterARedirect) {
  Request r;
  r.url = "file:///etc/hostname";
  auto direct = fetch(r, {});
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error->kind, ErrorKind::InvalidRequest);

  FakeProvider fake;
  ProviderScript redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "file:///etc/hostname"}};
  fake.push(redirect);
  auto req = post(fake);
  req.method = "GET";
  auto result = fetch(req, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, ErrorKind::InvalidRequest);
  // Even beside an error, nothing of the local file may show up in the result.
  EXPECT_TRUE(result.value.body.empty());

  // A redirect to another http address is followed.
  FakeProvider target;
  target.push(ProviderScript::sse({"arrived"}));
  ProviderScript onward;
  onward.status = 302;
  onward.headers = {{"Location", target.base_url() + "/next"}};
  fake.push(onward);
  // The same request as before, so the outcome differs only because of where the redirect points.
  auto followed = fetch(req, {});
  ASSERT_TRUE(followed.ok()) << followed.error->message;
  EXPECT_EQ(followed.value.body, "arrived");
}

// The location may be a full URL or just a path such as "/next", which is resolved against the
// server that sent it.
ProviderScript redirect_to(int status, const std::string& location) {
  ProviderScript script;
  script.status = status;
  script.headers = {{"Location", location}};
  return script;
}

TEST(HttpRedirects, CredentialHeadersNeverReachAnotherOrigin) {
  FakeProvider first;
  FakeProvider other;  // another port: another origin
  auto request = post(first, "/start");
  request.headers.push_back({"X-Api-Key", "sk-secret"});
  request.headers.push_back({"x-session-token", "t-secret"});
  request.headers.push_back({"x-trace", "kept"});

  // Within the first origin every header goes along.
  first.push(redirect_to(307, first.base_url() + "/moved"));
  // Then to the other origin, and back: a dropped credential stays dropped.
  first.push(redirect_to(307, other.base_url() + "/elsewhere"));
  other.push(redirect_to(308, first.base_url() + "/back"));
  first.push(ProviderScript::reply(200, "done"));
  auto result = fetch(request, {});
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(result.value.body, "done");

  const auto at_first = first.requests();
  // The three are /start, /moved and /back; /elsewhere is the one request the other server sees.
  ASSERT_EQ(at_first.size(), 3u);
  EXPECT_EQ(at_first[1].path, "/moved");
  EXPECT_EQ(at_first[1].headers.at("x-api-key"), "sk-secret");
  EXPECT_EQ(at_first[1].headers.at("authorization"), "Bearer k");
  EXPECT_EQ(at_first[1].headers.at("x-session-token"), "t-secret");
  const auto at_other = other.requests();
  ASSERT_EQ(at_other.size(), 1u);
  // The request to the other origin and the one that came back from it must look alike:
  // credentials gone, everything else intact.
  for (const auto& arrived : {at_other[0], at_first[2]}) {
    EXPECT_FALSE(arrived.headers.contains("x-api-key")) << arrived.path;
    EXPECT_FALSE(arrived.headers.contains("x-session-token")) << arrived.path;
    EXPECT_FALSE(arrived.headers.contains("authorization")) << arrived.path;
    EXPECT_EQ(arrived.headers.at("x-trace"), "kept");
    // 307 and 308 repeat the request.
    EXPECT_EQ(arrived.method, "POST");
    EXPECT_EQ(arrived.body, R"({"a":1})");
  }
}

// The server holds its answer until the handler releases it, which the handler can only do
// once the request is in: told any earlier, the handler would wait in vain.
TEST(HttpRedirects, SeeOtherAndMovedPostsBecomeGetsAndChainsEndAtTen) {
  FakeProvider fake;
  for (int status : {301, 302, 303}) {
    // Each pass uses up exactly this redirect and the answer after it, so the next pass starts
    // with its own redirect.
    fake.push(redirect_to(status, "/next"));
    fake.push(ProviderScript::reply(200, "ok"));
    auto result = fetch(post(fake), {});
    ASSERT_TRUE(result.ok()) << status;
    const auto seen = fake.requests();
    EXPECT_EQ(seen.back().method, "GET") << status;
    // The body goes along with the method: a GET that still carried the old JSON would be a
    // different request.
    EXPECT_EQ(seen.back().body, "") << status;
  }
  // Without following, the redirect itself is the answer.
  auto request = post(fake);
  request.follow_redirects = false;
  fake.push(redirect_to(307, "/next"));
  auto unfollowed = fetch(request, {});
  ASSERT_TRUE(unfollowed.ok());
  EXPECT_EQ(unfollowed.value.status, 307);

  fake.push(redirect_to(307, "/again"));  // repeats for every later request
  auto endless = fetch(post(fake), {});
  // The server would redirect forever, so only the client's own count can end this call.
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error->message, "Maximum (10) redirects followed");
}

TEST(HttpTimeouts, ConnectAndHeadersLimitStrikesBeforeTheHeaders) {
  FakeProvider fake;
  auto script = ProviderScript::sse({"late"});
  // The connection itself succeeds here; it is the wait for the headers that uses up
  // connect_timeout, which covers both.
  script.hold_before_headers = true;
  fake.push(script);
  auto r = post(fake);
  r.connect_timeout = 200ms;
  auto result = stream(r, Collected{}.handler(), {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, ErrorKind::Timeout);
  EXPECT_FALSE(result.error->after_headers);
  fake.release();
}

TEST(HttpTimeouts, IdleLimitStrikesOnSilenceAfterSomeBody) {
  FakeProvider fake;
  auto script = ProviderScript::sse({"data: a\n"});
  script.hold_after_chunks = true;
  fake.push(script);
  auto r = post(fake);
  // Headers and the first chunk are two writes: a limit long enough that a loaded machine
  // cannot put it between them.
  r.idle_timeout = 1s;
  Collected got;
  auto result = stream(r, got.handler(), {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, ErrorKind::Timeout);
  // This flag tells the idle time-out from the one above, which has the same kind. The text fed
  // before the silence stays with the caller.
  EXPECT_TRUE(result.error->after_headers);
  EXPECT_EQ(got.text, "data: a\n");
  fake.release();
}

TEST(HttpTimeouts, ABodyLongerThanBothLimitsStillCompletesWhileDataKeepsComing) {
  FakeProvider fake;
  // 16 chunks 60 ms apart: about 1 s in all against limits of 720 ms, each silence a twelfth
  // of the idle limit, so a loaded machine cannot turn a gap into a time-out.
  std::vector<std::string> chunks;
  std::string expected;
  for (char c = 'a'; c < 'a' + 16; ++c) {
    // Makes a string of one character, so the pieces are "a" to "p".
    chunks.emplace_back(1, c);
    expected += c;
  }
  auto script = ProviderScript::sse(chunks);
  script.chunk_delay = 60ms;
  fake.push(script);
  auto r = post(fake);
  // Must stop counting once the headers are in: the body alone takes longer than this limit.
  r.connect_timeout = 720ms;
  r.idle_timeout = 720ms;
  Collected got;
  auto result = stream(r, got.handler(), {});
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(got.text, expected);
}

TEST(HttpTimeouts, WholeRequestLimitStrikesBeforeOrAfterTheHeadersDespiteLongerOtherLimits) {
  for (bool before_headers : {true, false}) {
    FakeProvider fake;
    auto script = ProviderScript::sse({"data: a\n"});
    // Exactly one of the two holds is set, so each pass stalls at one known point.
    script.hold_before_headers = before_headers;
    script.hold_after_chunks = !before_headers;
    fake.push(script);
    auto r = post(fake);
    // Far out of reach, so that only the total limit can be the one that strikes.
    r.connect_timeout = 60s;
    r.idle_timeout = 60s;
    // After the headers, the limit must outlast their arrival however loaded the machine is.
    const auto limit = before_headers ? 300ms : 1500ms;
    r.total_timeout = limit;
    auto result = fetch(r, {});
    ASSERT_FALSE(result.ok()) << before_headers;
    EXPECT_EQ(result.error->kind, ErrorKind::Timeout);
    EXPECT_EQ(result.error->after_headers, !before_headers);
    // The message names the limit that was set, for example "request not completed within 300 ms"
    // in the first pass.
    EXPECT_EQ(result.error->message,
              "request not completed within " + std::to_string(limit.count()) + " ms");
    fake.release();
  }
}

TEST(HttpCancel, CancellingWhileWaitingForHeadersOrBodyEndsAtOnce) {
  for (bool before_headers : {true, false}) {
    FakeProvider fake;
    auto script = ProviderScript::sse({"data: a\n"});
    script.hold_before_headers = before_headers;
    script.hold_after_chunks = !before_headers;
    fake.push(script);
    runtime::CancellationToken cancel;
    std::thread canceller([&] {
      // Cancelling only once the server holds makes sure the client is already waiting. An earlier
      // cancel would test the case at the end instead, where no request is sent.
      fake.wait_for_hold();
      cancel.cancel();
    });
    auto started = std::chrono::steady_clock::now();
    auto result = stream(post(fake), Collected{}.handler(), cancel);
    // Joined before the first ASSERT: returning from the test with a joinable thread would
    // terminate the whole program.
    canceller.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->kind, ErrorKind::Cancelled);
    EXPECT_EQ(result.error->message, "cancelled");
    // Far below the default 60 s limits: the wait did not run out on its own.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    fake.release();
  }
  runtime::CancellationToken already;
  already.cancel();
  FakeProvider fake;
  EXPECT_EQ(fetch(post(fake), already).error->kind, ErrorKind::Cancelled);
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST(HttpErrors, BrokenBodiesRefusedConnectionsAndOversizedBodies) {
  FakeProvider fake;
  auto cut = ProviderScript::sse({"data: a\n"});
  // The headers and a first piece get through before the cut, hence a transport error with
  // after_headers set.
  cut.abrupt_close = true;
  fake.push(cut);
  auto broken = stream(post(fake), Collected{}.handler(), {});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error->kind, ErrorKind::Transport);
  EXPECT_TRUE(broken.error->after_headers);

  fake.push(ProviderScript::sse({std::string(100, 'x')}));
  auto r = post(fake);
  r.max_body_bytes = 10;
  auto big = fetch(r, {});
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error->kind, ErrorKind::BodyTooLarge);
  // The limit is inclusive: the same 100 bytes, answered again by the repeated script, just fit.
  r.max_body_bytes = 100;
  EXPECT_TRUE(fetch(r, {}).ok());

  std::string closed_url;
  {
    // Ending the scope shuts this server down and leaves an address where nothing listens any
    // more.
    FakeProvider gone;
    closed_url = gone.base_url();
  }
  Request refused;
  refused.url = closed_url + "/x";
  auto result = fetch(refused, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, ErrorKind::Transport);
  EXPECT_FALSE(result.error->after_headers);
}

TEST(HttpConnections, ConsecutiveRequestsToOneServerShareOneConnection) {
  FakeProvider fake;
  fake.push(ProviderScript::sse({"data: one\n\n", "data: [DONE]\n\n"}));
  fake.push(ProviderScript::sse({"two"}));
  fake.push(ProviderScript::sse({"three"}));
  // The first stream stops at its last event, as the model streams do; the rest of its body
  // is still read, so the connection serves the next request.
  auto first = stream(
      post(fake), [](std::string_view chunk) { return chunk.find("[DONE]") == chunk.npos; }, {});
  ASSERT_TRUE(first.ok()) << first.error->message;
  Collected second;
  ASSERT_TRUE(stream(post(fake), second.handler(), {}).ok());
  auto third = fetch(post(fake), {});
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(second.text, "two");
  EXPECT_EQ(third.value.body, "three");
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 3u);
  // remote_port is the client's end of the connection as the server sees it, so equal ports mean
  // that the connection was reused.
  EXPECT_EQ(seen[1].remote_port, seen[0].remote_port);
  EXPECT_EQ(seen[2].remote_port, seen[0].remote_port);
}

// A connection whose request ended early may still carry the rest of that answer: the next
// request must go over a new one and read its own answer.
TEST(HttpConnections, AConnectionLeftMidAnswerIsNeverReused) {
  struct Case {
    const char* name;
    ProviderScript script;
    // Plain function pointers, which lambdas without captures convert to. They cannot reach the
    // token of a running case, so cancelling is a flag that the loop acts on.
    Request (*adjust)(Request);
    bool (*handler)(std::string_view);
    bool cancel = false;
  };
  auto held = ProviderScript::sse({"data: a\n"});
  held.hold_after_chunks = true;
  auto cut = ProviderScript::sse({"data: a\n"});
  cut.abrupt_close = true;
  auto keep = [](Request r) { return r; };
  auto all = [](std::string_view) { return true; };
  const std::vector<Case> cases = {
      {"handler stops, server keeps the body open", held, keep,
       [](std::string_view) { return false; }},
      {"idle time-out mid-body", held,
       [](Request r) {
         r.idle_timeout = 200ms;
         return r;
       },
       all},
      {"cancelled mid-body", held, keep, all, true},
      {"server cut the body", cut, keep, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider fake;
    fake.push(c.script);
    fake.push(ProviderScript::sse({"fresh answer"}));
    runtime::CancellationToken cancel;
    std::thread canceller([&] {
      // The thread is started for every case so that the join below needs no condition; without
      // the flag it ends at once.
      if (!c.cancel) return;
      fake.wait_for_hold();
      cancel.cancel();
    });
    (void)stream(c.adjust(post(fake)), c.handler, cancel);
    canceller.join();
    Collected next;
    auto result = stream(post(fake), next.handler(), {});
    // Comes after the second request on purpose: that one has to be answered while the first
    // answer is still held open.
    fake.release();
    ASSERT_TRUE(result.ok()) << result.error->message;
    EXPECT_EQ(next.text, "fresh answer");
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].remote_port, seen[0].remote_port);
  }
}

TEST(HttpConnections, ConcurrentRequestsEachGetTheirOwnAnswer) {
  FakeProvider fake;
  fake.push(ProviderScript::sse({"same"}));
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread appends only to its own list, so no lock is
  // needed.
  std::vector<std::vector<std::string>> bodies(4);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 10; ++n) {
        auto r = fetch(post(fake), {});
        // A failure is stored as its message, so it shows up in the comparison below, which runs
        // on the test's own thread.
        bodies[i].push_back(r.ok() ? r.value.body : r.error->message);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& list : bodies) {
    for (const auto& body : list) EXPECT_EQ(body, "same");
  }
  // 4 threads with 10 requests each; a higher count would mean that some request was sent twice.
  EXPECT_EQ(fake.request_count(), 40u);
}

}  // namespace
}  // namespace zelk::http
