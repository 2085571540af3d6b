/*
 * Sends one GET to a provider's model list and turns the result into a status report. The provider
 * name picks the kind, the kind and base URL pick the key unless the request brought one, and the
 * call then runs under a single overall deadline. Transport failures come back as errors, while an
 * HTTP status, even a refusal, comes back as an answer with a class, a message and a model count.
 * Body text is masked before it can enter the message.
 */
#include "agent/provider_probe.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "http/client.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "membership/catalogue.h"
#include "membership/endpoints.h"
#include "provider/request.h"
#include "runtime/cancellation.h"
#include "runtime/scheduler.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::agent {
namespace {

using protocol::Error;
using provider::ProviderKind;

constexpr std::string_view kNoKey =
    "No API key in CredentialStore or env. Save a key in Settings → AI first.";
// The excerpt of an unexpected body shown in the message.
constexpr std::size_t kBodyExcerptChars = 160;

// Drops every trailing slash because "/models" is appended later: "host/v1//" becomes "host/v1"
// and the request goes to "host/v1/models".
std::string trimmed_base(std::string_view url) {
  std::string_view base = text::trim_whitespace(url);
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

// A body may echo what it was sent; the key must not travel on in the message.
std::string without_key(std::string body, const std::string& key) {
  // An empty key matches at every position, so without this return the loop would insert masks
  // without end.
  if (key.empty()) return body;
  // The search resumes after the three mask characters, so a key made of asterisks cannot match
  // its own mask forever. With key "ab", "xabyab" becomes "x***yab" and then "x***y***".
  for (std::size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 3)) {
    body.replace(at, key.size(), "***");
  }
  return body;
}

std::string probe_message(int status, std::uint64_t models, const std::string& body) {
  if (status >= 200 && status <= 299) {
    return "Connection OK · " + std::to_string(models) + " model(s) listed";
  }
  if (status == 401 || status == 403) {
    return "Auth failed — check API key or sign in to Morvek membership again.";
  }
  if (status == 429) return "Rate limited (HTTP 429) — wait a moment and retry.";
  if (status == 402) {
    return "Quota exceeded (HTTP 402) — open " + membership::endpoints().site_domain() +
           " to boost or upgrade, then retry.";
  }
  // The caller masks the whole body before this cut. Cutting first could split a key at character
  // 160 and leave its first part unmasked.
  return "HTTP " + std::to_string(status) + " · " +
         std::string(text::take_chars(body, kBodyExcerptChars));
}

// The request with the whole-request deadline: the client's own time-outs only bound the
// wait for headers and the silences between chunks.
http::Result<http::Response> fetch_with_deadline(const http::Request& request,
                                                 std::chrono::milliseconds timeout) {
  // The timer holds its own copy of the token; cancelling through it ends the fetch that watches
  // this one.
  runtime::CancellationToken deadline;
  auto& scheduler = runtime::shared_scheduler();
  const auto timer = scheduler.after(timeout, [deadline] { deadline.cancel(); });
  auto result = http::fetch(request, deadline);
  scheduler.cancel(timer);
  // The token is local and only the timer cancels it, so Cancelled here means the deadline passed.
  // Renaming it lets the caller answer TimedOut; the default of 12 seconds reads "request timed
  // out after 12000 ms".
  if (result.error && result.error->kind == http::ErrorKind::Cancelled) {
    result.error->kind = http::ErrorKind::Timeout;
    result.error->message = "request timed out after " + std::to_string(timeout.count()) + " ms";
  }
  return result;
}

}  // namespace

// The comparison is exact, so the caller lowers the name first.
ProviderKind probe_kind(std::string_view provider) {
  if (provider == "groq") return ProviderKind::Groq;
  if (provider == "deepseek") return ProviderKind::DeepSeek;
  if (provider == "anthropic") return ProviderKind::Anthropic;
  return ProviderKind::OpenAI;
}

// The success range is also spelled out in probe_message and run_provider_probe; the three must
// agree, or class, message and ok would contradict each other. Redirects and server errors such as
// 503 fall into "http".
std::optional<std::string> probe_error_class(int status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 402) return "quota";
  if (status == 401 || status == 403) return "auth";
  if (status == 429) return "rate_limit";
  return "http";
}

protocol::Answer run_provider_probe(const nlohmann::json& args, agent_state::AgentHostState& state,
                                    const ProbeOptions& options) {
  const std::string provider_name = text::ascii_lower(
      json::or_default(json::arg_string_any(args, {"provider", "kind"}), "openai"));
  const ProviderKind kind = probe_kind(provider_name);

  // The base URL first: the official cloud's secrets are candidates only for its own host.
  const std::string base_url = trimmed_base(turn::resolve_provider_base_url(
      state, kind, json::arg_string_any(args, {"base_url", "baseUrl"})));

  std::optional<std::string> key =
      json::arg_string_any(args, {"api_key", "apiKey", "key", "secret"});
  // A blank key counts as not given, so an empty form field leads to the stored key instead of a
  // request with no usable key.
  const bool from_form = key && !text::trim_whitespace(*key).empty();
  if (!from_form) key = turn::resolve_provider_api_key(state, kind, base_url, options.env);
  if (!key) return std::unexpected(Error::unavailable(std::string(kNoKey)));

  http::Request request;
  request.method = "GET";
  request.url = base_url + "/models";
  provider::set_auth_headers(request, kind, *key);
  request.connect_timeout = options.timeout;
  request.idle_timeout = options.timeout;
  const auto response = fetch_with_deadline(request, options.timeout);
  if (response.error) {
    const auto error_kind = response.error->kind == http::ErrorKind::Timeout
                                ? protocol::ErrorKind::TimedOut
                                : protocol::ErrorKind::Failed;
    return std::unexpected(Error(error_kind, "network: " + response.error->message));
  }

  const int status = response.value.status;
  const bool ok = status >= 200 && status <= 299;
  // Invalid bytes are replaced because part of the body may enter the message, and nlohmann's dump
  // throws on invalid UTF-8 by default.
  const std::string body = text::decode_utf8_lossy(response.value.body);
  // Counted only on success, so an error body that has a "data" list reports 0.
  const std::uint64_t models = ok ? count_probe_models(body) : 0;
  const auto error_class = probe_error_class(status);
  return nlohmann::json{
      {"base_url", base_url},
      {"error_class", error_class ? nlohmann::json(*error_class) : nlohmann::json(nullptr)},
      {"key_source", from_form ? "form" : "credential_store"},
      {"message", probe_message(status, models, without_key(body, *key))},
      {"models_count", models},
      {"ok", ok},
      {"provider", provider_name},
      {"site_boost_url", membership::account_url(membership::endpoints().site)},
      {"status", status},
  };
}

std::uint64_t count_probe_models(std::string_view body) {
  const auto doc = zelk::json::parse_text(body);
  if (!doc || !doc->is_object()) return 0;
  const auto data = doc->find("data");
  // Counts entries without looking inside them: {"data": [{}, {}]} gives 2.
  return data != doc->end() && data->is_array() ? data->size() : 0;
}

}  // namespace zelk::agent
