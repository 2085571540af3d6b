/*
 * Explains a provider's error text by searching it for known words and putting fixed advice before
 * it. The classes are tried from quota through rate limit and authentication to forbidden, and the
 * first match decides; a text with no match comes back unchanged and without a class.
 */
#include "agent_state/provider_errors.h"

#include <initializer_list>

#include "text/ascii.h"

namespace zelk::agent_state {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// Each advice ends with its own label for the original error, so the error text can be appended
// directly.
constexpr std::string_view kQuotaAdvice =
    "额度不足或需要 Boost（类 402）。\n"
    "· Settings → Membership 查看 fast / premium / boost\n"
    "· 或改用本地 API key / 非官方 base URL\n"
    "· Agent Chat 顶栏额度条：/quota\n"
    "\n"
    "原始错误：";
constexpr std::string_view kRateAdvice =
    "请求过于频繁（HTTP 429）。请稍后重试，或切换模型 / 降低 Deep Think。\n\n原始错误：";
constexpr std::string_view kAuthAdvice =
    "鉴权失败（HTTP 401）。请检查 Membership 登录状态或 API key。\n\n原始错误：";
constexpr std::string_view kForbiddenAdvice =
    "权限被拒绝（HTTP 403）。检查账号计划或组织策略。\n\n原始错误：";

ProviderErrorExplanation classified(std::string_view advice, std::string_view error,
                                    std::string_view code) {
  std::string message(advice);
  message.append(error);
  return {std::move(message), std::string(code)};
}

}  // namespace

ProviderErrorExplanation explain_provider_error(std::string_view error) {
  // Only the search uses the lower-cased copy; the message carries the error in its own spelling.
  const std::string lower = text::ascii_lower(error);
  const std::string_view l = lower;
  // Tested before the rate limit because a text can fit both: "429: quota exceeded" contains quota
  // and exceed, so it becomes quota_exhausted, not rate_limited.
  if (contains_any(l, {"402", "payment required", "insufficient_quota", "quota_exceeded"}) ||
      (contains_any(l, {"quota"}) && contains_any(l, {"exceed", "exhaust"}))) {
    return classified(kQuotaAdvice, error, "quota_exhausted");
  }
  if (contains_any(l, {"429", "rate limit", "too many requests"})) {
    return classified(kRateAdvice, error, "rate_limited");
  }
  if (contains_any(l, {"401", "unauthorized", "invalid_api_key", "incorrect api key"})) {
    return classified(kAuthAdvice, error, "auth_failed");
  }
  if (contains_any(l, {"403", "forbidden"}))
    return classified(kForbiddenAdvice, error, "forbidden");
  return {std::string(error), std::nullopt};
}

}  // namespace zelk::agent_state
