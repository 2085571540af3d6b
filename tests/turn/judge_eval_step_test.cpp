/*
 * Runs the judge evaluation against a fake judge service on the loopback interface and checks both
 * the request that goes out and the JSON that comes back. A test stores a key, queues a scripted
 * reply, calls `run_judge_eval` with an envelope, and then reads the recorded requests. Failures
 * never appear as exceptions or a separate status: they come back as an `error` text inside the
 * `zelk_judge_eval` object. The reply has to be queued before the call, because the call blocks
 * until it is answered.
 */
#include "turn/judge_eval_step.h"

#include <gtest/gtest.h>

#include "membership/endpoints_guard.h"
#include "support/loopback_services.h"
#include "turn/turn_fixture.h"

namespace zelk::turn {
namespace {

using namespace std::chrono_literals;
using testing::json;
using zelk::testing::FakeProvider;
using zelk::testing::LoopbackServices;
using zelk::testing::ProviderScript;
using zelk::testing::Service;

// Serialised to text because the step takes the marker as a string and parses it itself.
std::string judge_envelope(const json& args) {
  return json{{"__zelk_judge_eval", true}, {"args", args}}.dump();
}

// The blanks around the state are deliberate: the state must count as non-empty and still be sent
// with them.
const json kArgs = {{"state", "  the diff  "}, {"questions", {{"q1", {{"text", "ok?"}}}}}};

class JudgeEvalStep : public testing::TurnTest {
 protected:
  void SetUp() override {
    TurnTest::SetUp();
    // Points the judge's address at the fake before any test body runs, so no call leaves the
    // machine.
    guard_.emplace(services_.endpoints());
  }
  // A result without an error makes `get` throw on the null value, so an unexpected success fails
  // the test.
  std::string error_of(const std::string& output) {
    auto parsed = json::parse(output);
    return parsed["zelk_judge_eval"]["error"].get<std::string>();
  }
  // Declared before the reference and the guard that depend on it. Members are destroyed in
  // reverse order, so the guard goes while the fake service still exists.
  LoopbackServices services_{Service::judge};
  FakeProvider& judge_ = services_.judge();
  std::optional<membership::EndpointsGuard> guard_;
};

TEST_F(JudgeEvalStep, BadArgumentsAndAMissingKeySendNothing) {
  // The order of the rows matters. The first needs an empty key store, and every later one writes
  // its own key, the last replacing `k` with blanks only, which must count as no key.
  const struct {
    std::string marker;
    std::optional<std::string> key;
    std::string error;
  } cases[] = {
      // Nothing is stored at first.
      {judge_envelope(kArgs), std::nullopt,
       "Judge API key is not configured (Settings → Agent → Judge Evaluation)."},
      {"{not json", "k", "judge envelope not valid JSON"},
      {judge_envelope({{"state", "   "}, {"questions", json::object()}}), "k",
       "missing or empty 'state'"},
      {judge_envelope({{"questions", json::object()}}), "k", "missing or empty 'state'"},
      {judge_envelope({{"state", "s"}, {"questions", json::array()}}), "k",
       "missing or empty 'questions' object"},
      {judge_envelope(kArgs), " \t",
       "Judge API key is not configured (Settings → Agent → Judge Evaluation)."},
  };
  for (const auto& c : cases) {
    // A row without a key leaves the store untouched; it doesn't clear it.
    if (c.key) put_secret(std::string(kJudgeKeyId), *c.key);
    const std::string out = run_judge_eval(c.marker, *ctx_.state);
    EXPECT_EQ(out, json({{"zelk_judge_eval", {{"error", c.error}}}}).dump()) << c.marker;
  }
  // Checked once for all rows: each was turned down before a request was made.
  EXPECT_EQ(judge_.request_count(), 0u);
}

TEST_F(JudgeEvalStep, SendsTheBearerKeyAndRendersTheAnswer) {
  put_secret(std::string(kJudgeKeyId), "judge-key-1");
  // The scripted answer holds more than is wanted (`type`, `extra`) and less (`output_tokens`), so
  // filtering and filling in are both exercised.
  judge_.push(
      ProviderScript::reply(200, R"({"answers":{"q1":{"choice":"yes","score":0.9,"type":"bool"}},)"
                                 R"("usage":{"input_tokens":12},"extra":1})"));
  const std::string out = run_judge_eval(judge_envelope(kArgs), *ctx_.state);
  // `type` and `extra` are dropped, the missing `output_tokens` becomes 0, and the model is the
  // one that was requested, since the answer names none.
  EXPECT_EQ(out, R"({"usage":{"input_tokens":12,"output_tokens":0},)"
                 R"("zelk_judge_eval":{"answers":{"q1":{"choice":"yes","score":0.9}},)"
                 R"("model":"vantorix-systemone-1"}})");

  const auto sent = judge_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/v1/systemone");
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer judge-key-1");
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(sent[0].headers.count("user-agent"), 0u);
  // The state goes out as given, untrimmed; keys sorted.
  EXPECT_EQ(sent[0].body, R"({"model":"vantorix-systemone-1","questions":{"q1":{"text":"ok?"}},)"
                          R"("state":"  the diff  "})");

  // A copy, so the shared arguments stay as they are for the other tests.
  json named = kArgs;
  named["model"] = "vantorix-big";
  judge_.push(ProviderScript::reply(200, R"({"answers":{},"model":"vantorix-big"})"));
  // This answer has no `usage`, so none is rendered; zeros are filled in only when the object is
  // present.
  EXPECT_EQ(run_judge_eval(judge_envelope(named), *ctx_.state),
            R"({"zelk_judge_eval":{"answers":{},"model":"vantorix-big"}})");
  // Index 1 is the second request: the fake keeps the whole history of the test.
  EXPECT_EQ(json::parse(judge_.requests()[1].body)["model"], "vantorix-big");
}

TEST_F(JudgeEvalStep, FailureStatusesAndBadAnswersBecomeErrorPayloads) {
  put_secret(std::string(kJudgeKeyId), "k");
  // 1000 characters whose letter changes at 390. The expected 400 are therefore 390 `a` and 10
  // `b`, so a cut at 390 or less would lose the `b` part and show.
  const std::string long_body = std::string(390, 'a') + std::string(610, 'b');
  const std::string cut = long_body.substr(0, 400);
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {429, "slow down", "judge rate limited; retrying next turn"},
      {422, long_body, "judge rejected payload: " + cut},
      {400, "", "judge rejected payload: "},
      {503, long_body, "judge HTTP 503: " + cut},
      {201, "{}", "judge HTTP 201: {}"},
      // Characters, not bytes, are counted.
      {500, std::string(500, 'x').replace(0, 2, "\xC3\xA9"),
       "judge HTTP 500: \xC3\xA9" + std::string(399, 'x')},
  };
  for (const auto& c : cases) {
    judge_.push(ProviderScript::reply(c.status, c.body));
    EXPECT_EQ(error_of(run_judge_eval(judge_envelope(kArgs), *ctx_.state)), c.error) << c.status;
  }
  // Three ways for a 200 to be unusable: no JSON at all, a score that is not a number, and a key
  // given twice, which a lenient parser would accept.
  for (const std::string body : {"not json", R"({"answers":{"q":{"score":"high"}}})",
                                 R"({"answers":{},"model":"a","model":"b"})"}) {
    judge_.push(ProviderScript::reply(200, body));
    const std::string error = error_of(run_judge_eval(judge_envelope(kArgs), *ctx_.state));
    // Only the prefix is fixed. The rest is the decoder's own message, which just has to be there.
    EXPECT_TRUE(error.starts_with("judge decode: ")) << body << " -> " << error;
    EXPECT_GT(error.size(), std::string("judge decode: ").size());
  }
}

TEST_F(JudgeEvalStep, AnUnreachableOrSilentJudgeEndsAsARequestFailureWithinTheTimeOut) {
  put_secret(std::string(kJudgeKeyId), "k");
  ProviderScript held = ProviderScript::reply(200, "{}");
  // The service accepts the request but sends nothing, not even headers, so only the time-out can
  // end the call.
  held.hold_before_headers = true;
  judge_.push(held);
  std::string error =
      error_of(run_judge_eval(judge_envelope(kArgs), *ctx_.state, JudgeCallOptions{200ms}));
  EXPECT_TRUE(error.starts_with("judge request: ")) << error;
  // Lets the held reply go before the next part, so the fake isn't left waiting on it.
  judge_.release();

  // Starts from the current endpoints and changes only the judge's, to a port where no listener is
  // expected. The connection fails at once, and the result has the same prefix as a time-out.
  auto e = membership::endpoints();
  e.judge = "http://127.0.0.1:1";
  membership::EndpointsGuard closed(e);
  error = error_of(run_judge_eval(judge_envelope(kArgs), *ctx_.state));
  EXPECT_TRUE(error.starts_with("judge request: ")) << error;
}

}  // namespace
}  // namespace zelk::turn
