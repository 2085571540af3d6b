/*
 * Turns one marker text into at most one judge exchange and answers with text whether it succeeds
 * or fails. The arguments are parsed first, then the key is fetched, then the request is sent; the
 * first step that fails ends the run. The inner steps report failure through optional or expected
 * values, and the entry function alone wraps their messages in the error payload.
 */
#include "turn/judge_eval_step.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "agent_state/state.h"
#include "http/client.h"
#include "json/text_parser.h"
#include "membership/endpoints.h"
#include "membership/judge_eval.h"
#include "text/utf8.h"

namespace zelk::turn {
namespace {

// Counts characters after lossy decoding, not bytes, so the cut cannot split a multi-byte
// sequence.
std::string first_chars(std::string_view body, std::size_t n) {
  return std::string(text::take_chars(text::decode_utf8_lossy(body), n));
}

// Trimming serves only the blank test: a key made of spaces counts as missing, while any other is
// returned as stored.
std::optional<std::string> judge_key(agent_state::AgentHostState& state) {
  auto store = state.lock_credentials();
  auto secret = store->get_credential_secret(kJudgeKeyId);
  if (!secret || text::trim_whitespace(*secret).empty()) return std::nullopt;
  return std::move(*secret);
}

// The judge's answer as the tool output, or the failure message.
std::expected<std::string, std::string> ask_judge(const membership::JudgeRequest& request,
                                                  const std::string& key,
                                                  const JudgeCallOptions& options) {
  http::Request req;
  req.method = "POST";
  req.url = membership::endpoints().judge + "/v1/systemone";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}};
  req.body = zelk::json::dump_compact(membership::judge_request_body(request));
  req.connect_timeout = options.timeout;
  req.idle_timeout = options.timeout;
  // An idle limit alone would let a slow but steady reply run on; the total limit ends it.
  req.total_timeout = options.timeout;

  const auto result = http::fetch(req, {});
  const int status = result.value.status;
  // An error before the headers leaves no status to judge by. One after them falls through to the
  // switch: a broken 200 becomes a decode error, and a broken 500 is reported by its status with
  // no excerpt.
  if (result.error && !result.error->after_headers) {
    const std::string_view prefix = result.error->kind == http::ErrorKind::InvalidRequest
                                        ? "judge client: "
                                        : "judge request: ";
    return std::unexpected(std::string(prefix) + result.error->message);
  }
  // A body that broke off counts as unreadable: empty, or a decode failure of a 200.
  const std::string body = result.error ? std::string() : result.value.body;
  switch (status) {
    case 200: {
      if (result.error) return std::unexpected("judge decode: " + result.error->message);
      auto response = membership::read_judge_response(body);
      if (!response) return std::unexpected("judge decode: " + response.error());
      return membership::render_judge_result(*response);
    }
    case 400:
    case 422:
      return std::unexpected("judge rejected payload: " + first_chars(body, 400));
    case 429:
      return std::unexpected(std::string("judge rate limited; retrying next turn"));
    default:
      return std::unexpected("judge HTTP " + std::to_string(status) + ": " +
                             first_chars(body, 400));
  }
}

}  // namespace

std::string run_judge_eval(std::string_view marker_text, agent_state::AgentHostState& state,
                           const JudgeCallOptions& options) {
  auto request = membership::read_judge_arguments(text::trim_whitespace(marker_text));
  if (!request) return membership::judge_eval_error_payload(request.error());
  // The key is read under the store's lock and used after it is released.
  const auto key = judge_key(state);
  if (!key) {
    return membership::judge_eval_error_payload(
        "Judge API key is not configured (Settings → Agent → Judge Evaluation).");
  }
  auto answer = ask_judge(*request, *key, options);
  return answer ? std::move(*answer) : membership::judge_eval_error_payload(answer.error());
}

}  // namespace zelk::turn
