/*
 * Asks a reviewer model for a verdict on a pack, trying one or two candidates in order and falling
 * back to the rule findings when none answers. The route and the stored credentials decide the
 * candidates, and each one tried gets a client of its own and a single non-streamed request.
 * complete_chat_with_timeout bounds such a call by time and by the turn's cancellation; the
 * official search uses it too. A failed call is logged and passed over, so the caller gets a
 * verdict and not an error.
 */
#include "turn/review_sidechain.h"

#include <spdlog/spdlog.h>

#include <atomic>

#include "membership/endpoints.h"
#include "membership/schemes.h"
#include "provider/complete.h"
#include "runtime/logging.h"
#include "runtime/scheduler.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "tools/redact.h"
#include "turn/review_verdict.h"

namespace zelk::turn {
namespace {

constexpr std::string_view kSystemPrompt =
    "You are a silent code reviewer sidechain. Output DISPOSITION and short NOTES only.";
constexpr double kReviewTemperature = 0.2;
constexpr std::uint32_t kReviewMaxTokens = 400;
constexpr std::string_view kEmptyFallbackNote =
    "silent review sidechain unavailable \u2014 continued with L0 empty";

// The first of the ids the store holds a readable secret for. An unreadable id counts as
// unset.
std::optional<std::string> first_stored(agent_state::AgentHostState& state,
                                        std::initializer_list<std::string_view> ids) {
  auto store = state.lock_credentials();
  for (std::string_view id : ids) {
    if (auto secret = store->get_credential_secret(id)) return std::move(*secret);
  }
  return std::nullopt;
}

bool prefers_official(agent_state::AgentHostState& state) {
  auto value = first_stored(state, {"host_services_prefer_official"});
  // Unset means yes, and only "0" or "false" in whatever letter case means no: "FALSE" switches
  // the preference off, while "no" leaves it on.
  if (!value) return true;
  return *value != "0" && text::ascii_lower(*value) != "false";
}

std::optional<std::string> official_key(agent_state::AgentHostState& state) {
  auto key = first_stored(state, {"morvek_membership_token", "morvek_official_api_key"});
  if (!key || text::trim_whitespace(*key).empty()) return std::nullopt;
  return key;
}

// A stored base URL counts only on the official cloud, so the official key never goes
// elsewhere.
std::optional<std::string> official_base_url(agent_state::AgentHostState& state) {
  auto base = first_stored(state, {"openai_base_url", "morvek_official_base_url"});
  if (!base || !provider::is_official_cloud_host(*base)) return std::nullopt;
  return base;
}

provider::ChatCompletionRequest review_request(const std::string& model, const ReviewPack& pack) {
  provider::ChatCompletionRequest request;
  request.model = model;
  request.messages = {{"system", std::string(kSystemPrompt), {}, {}, {}},
                      {"user", pack.text, {}, {}, {}}};
  request.temperature = kReviewTemperature;
  request.max_tokens = kReviewMaxTokens;
  request.stream = false;
  return request;
}

}  // namespace

std::vector<ReviewerCandidate> reviewer_candidates(agent_state::AgentHostState& state,
                                                   const ReviewRoute& route) {
  const bool prefer = prefers_official(state);
  const auto key = official_key(state);
  const auto base = official_base_url(state);
  const std::string cross_check =
      membership::official_review_model(route.user_model, route.selected_scheme_id);
  // An official route is reviewed by the cross-check model. Another route keeps its exec model, or
  // takes the user's model when that one is blank.
  std::string main_model = route.exec_model;
  if (route.official) {
    main_model = cross_check;
  } else if (text::trim_whitespace(main_model).empty()) {
    main_model = route.user_model;
  }

  std::vector<ReviewerCandidate> candidates;
  // The official reviewer needs the preference, a key and a known place to call: either the route
  // is official itself or an official base URL is stored. Without a stored one the default
  // endpoint is used.
  if (prefer && key && (route.official || base)) {
    candidates.push_back({"official_review", cross_check,
                          base.value_or(membership::endpoints().official_chat_base()), key,
                          provider::ProviderKind::OpenAI});
  }
  // This candidate is added unconditionally, so the list is never empty. Its label tells whether
  // it stands alone ("main") or behind the official one ("main_fallback").
  candidates.push_back({candidates.empty() ? "main" : "main_fallback", main_model, route.base_url,
                        route.api_key, route.kind});
  return candidates;
}

std::expected<std::string, std::string> complete_chat_with_timeout(
    const provider::ChatStreamClient& client, const provider::ChatCompletionRequest& request,
    const runtime::CancellationToken& cancel) {
  // A turn that is already cancelled gets its answer here, before a timer is set or a request
  // sent.
  if (cancel.cancelled()) return std::unexpected(std::string("cancelled"));
  const auto limit = std::min(client.request_timeout, kReviewCallLimit);
  // The call has a token of its own: the turn's cancellation and the deadline both end it.
  runtime::CancellationToken call;
  // The flag is shared and atomic because the timer's callback may run on another thread and could
  // still hold it after this function has returned.
  auto expired = std::make_shared<std::atomic<bool>>(false);
  const auto link = cancel.on_cancel([call] { call.cancel(); });
  const runtime::TimerId timer = runtime::shared_scheduler().after(limit, [call, expired] {
    // The flag is set before the cancel, so that code woken by the cancelled call already finds
    // the reason.
    expired->store(true);
    call.cancel();
  });
  auto reply = provider::complete_chat_once(client, request, limit, call);
  runtime::shared_scheduler().cancel(timer);
  // A reply that made it counts even if the deadline or a cancellation came in just after. Among
  // failures the turn's cancellation is named first, then the deadline, then the driver's own
  // text.
  if (reply) return std::move(*reply);
  if (cancel.cancelled()) return std::unexpected(std::string("cancelled"));
  if (expired->load()) {
    return std::unexpected("timed out after " + std::to_string(limit.count()) + " ms");
  }
  return std::unexpected(reply.error().text);
}

SidechainVerdict run_review_sidechain(agent_state::AgentHostState& state, const ReviewRoute& route,
                                      const ReviewPack& pack,
                                      const runtime::CancellationToken& cancel) {
  // After a cancellation the loop still goes on to the next candidate, but its call returns
  // "cancelled" at once, so the fallback is reached without another request.
  for (const auto& candidate : reviewer_candidates(state, route)) {
    const auto client = provider::ChatStreamClient::create(provider::ProviderConfig{
        candidate.base_url, candidate.model, candidate.api_key, candidate.kind});
    auto reply = complete_chat_with_timeout(client, review_request(candidate.model, pack), cancel);
    if (reply) {
      // The rule findings are merged into the model's verdict, so they are taken into account even
      // when the model doesn't mention them.
      ReviewVerdict verdict = merge_rule_findings(
          parse_review_disposition(*reply, pack.kind, pack.level), pack.findings);
      return {std::move(verdict), candidate.label + " model=" + candidate.model};
    }
    // The error text comes from the driver and may quote a secret, so it is redacted before it is
    // logged.
    runtime::logger("zelk_host::reviewer")
        ->debug("sidechain {} failed: {}", candidate.label, tools::redact_secrets(reply.error()));
  }
  ReviewVerdict verdict = rules_only_verdict(pack.findings, pack.kind, pack.level);
  // With no findings the notes are replaced by one that says the reviewer was unavailable, so the
  // verdict doesn't look like that of a review that ran.
  if (pack.findings.empty()) verdict.notes = {std::string(kEmptyFallbackNote)};
  return {std::move(verdict), "rules_only_fallback"};
}

}  // namespace zelk::turn
