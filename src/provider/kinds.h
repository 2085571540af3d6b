#pragma once
// Model provider kinds, their default addresses and one provider's connection settings.
#include <optional>
#include <string>
#include <string_view>

namespace zelk::provider {

enum class ProviderKind { OpenAI, Anthropic, DeepSeek, Groq, CustomOpenai, Generic };

std::string_view display_name(ProviderKind kind);
ProviderKind infer_provider_from_model(std::string_view name);
std::string default_provider_base_url(ProviderKind kind);

struct ProviderConfig {
  std::string base_url;
  std::string model;
  std::optional<std::string> api_key;
  ProviderKind kind = ProviderKind::Generic;

  // The kind's default base URL, no key.
  static ProviderConfig create(ProviderKind kind, std::string model);
};

std::string choose_provider_base_url(const std::optional<std::string>& first,
                                     const std::optional<std::string>& second, ProviderKind kind);

// Whether `url` is an https address on the maker's cloud domains (the domain itself or a
// subdomain), or exactly the scheme, host and port of the cloud address in use: plain http
// counts only when that address is itself plain http.
bool is_official_cloud_host(std::string_view url);

}  // namespace zelk::provider
