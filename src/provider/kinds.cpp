/*
 * Maps provider kinds to names and base URLs, guesses a kind from a model name, and tells whether
 * a URL belongs to the membership cloud. choose_provider_base_url ties these together: it takes
 * the first usable configured URL, screens out cloud hosts through is_official_cloud_host for
 * three of the kinds, and otherwise falls back to default_provider_base_url.
 */
#include "provider/kinds.h"

#include "http/url.h"
#include "membership/endpoints.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::provider {
namespace {

bool on_domain(const std::string& host, const std::string& domain) {
  // Without this, an empty domain would match a host that ends in a dot.
  if (domain.empty()) return false;
  if (host == domain) return true;
  // The character before the suffix must be a dot: for domain ab.cd, x.ab.cd passes with a dot at
  // index 7 - 5 - 1 = 1, while xab.cd has x at index 0 and fails.
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

std::string_view display_name(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::OpenAI:
      return "openai";
    case ProviderKind::Anthropic:
      return "anthropic";
    case ProviderKind::DeepSeek:
      return "deepseek";
    case ProviderKind::Groq:
      return "groq";
    case ProviderKind::CustomOpenai:
      return "custom_openai";
    case ProviderKind::Generic:
      return "generic";
  }
  return "generic";
}

ProviderKind infer_provider_from_model(std::string_view name) {
  std::string lowered = text::ascii_lower(name);
  if (lowered == "openai") return ProviderKind::OpenAI;
  if (lowered == "anthropic") return ProviderKind::Anthropic;
  if (lowered == "deepseek") return ProviderKind::DeepSeek;
  if (lowered == "groq") return ProviderKind::Groq;
  auto has = [&](std::string_view s) { return name.find(s) != std::string_view::npos; };
  // These tests read the name as given, not lowered, so case counts, and the first hit wins:
  // deepseek-o1 is taken as OpenAI.
  if (has("openai") || has("gpt") || has("o1") || has("o3")) return ProviderKind::OpenAI;
  if (has("claude")) return ProviderKind::Anthropic;
  if (has("deepseek")) return ProviderKind::DeepSeek;
  if (has("groq")) return ProviderKind::Groq;
  return ProviderKind::Generic;
}

std::string default_provider_base_url(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::OpenAI:
      return "https://api.openai.com/v1";
    case ProviderKind::Anthropic:
      return "https://api.anthropic.com/v1";
    case ProviderKind::DeepSeek:
      return "https://api.deepseek.com/v1";
    case ProviderKind::Groq:
      return "https://api.groq.com/openai/v1";
    case ProviderKind::CustomOpenai:
    case ProviderKind::Generic:
      return "";
  }
  return "";
}

ProviderConfig ProviderConfig::create(ProviderKind kind, std::string model) {
  return ProviderConfig{default_provider_base_url(kind), std::move(model), std::nullopt, kind};
}

std::string choose_provider_base_url(const std::optional<std::string>& first,
                                     const std::optional<std::string>& second, ProviderKind kind) {
  bool avoid_official = kind == ProviderKind::Anthropic || kind == ProviderKind::DeepSeek ||
                        kind == ProviderKind::Groq;
  for (const auto* candidate : {&first, &second}) {
    if (!*candidate) continue;
    std::string_view trimmed = text::trim_whitespace(**candidate);
    if (trimmed.empty()) continue;
    // For these kinds a cloud URL is passed over just like a blank one, so the second candidate or
    // the kind's default is used instead.
    if (avoid_official && is_official_cloud_host(trimmed)) continue;
    return std::string(trimmed);
  }
  // This is empty for CustomOpenai and Generic, which have no default, so callers must expect "".
  return default_provider_base_url(kind);
}

bool is_official_cloud_host(std::string_view url) {
  auto parsed = http::parse_url(text::trim_whitespace(url));
  if (!parsed) return false;
  auto e = membership::endpoints();
  auto cloud = http::parse_url(e.cloud_api);
  // The member's token goes wherever this holds, so plain http counts only where the
  // configured endpoint itself is plain http (a test service on loopback).
  if (cloud && cloud->scheme == parsed->scheme && cloud->host == parsed->host &&
      cloud->port == parsed->port) {
    return true;
  }
  if (parsed->scheme != "https") return false;
  // on_domain compares byte for byte, so the configured domains are lowered first; their
  // subdomains count as well.
  return on_domain(parsed->host, text::ascii_lower(e.primary_cloud_domain)) ||
         on_domain(parsed->host, text::ascii_lower(e.secondary_cloud_domain));
}

}  // namespace zelk::provider
