// The advice a user gets when a provider refuses a turn.
#include "agent_state/provider_errors.h"

#include <gtest/gtest.h>

namespace zelk::agent_state {
namespace {

// The order settles texts that fit two classes: "401 and insufficient_quota" is a quota error
// because quota is tested before authentication. Numbers are matched anywhere in the text, so
// "4010 bytes" counts as 401.
TEST(ProviderErrors, ClassesAreTestedInOrderOnPlainSubstrings) {
  // Letter case is ignored. The word quota is not enough alone; the cases that match also say
  // exhausted, exceeded or insufficient. A text that fits no class has no error_class.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"HTTP 429 Too Many Requests", "rate_limited"},
      {"TOO MANY REQUESTS", "rate_limited"},
      {"Insufficient_Quota", "quota_exhausted"},
      {"quota exhausted for today", "quota_exhausted"},
      {"monthly QUOTA was exceeded", "quota_exhausted"},
      {"quota", std::nullopt},
      {"401 and insufficient_quota", "quota_exhausted"},
      {"payload of 4010 bytes", "auth_failed"},
      {"Incorrect API key provided", "auth_failed"},
      {"403 Forbidden", "forbidden"},
      {"connection reset", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, code] : cases) {
    EXPECT_EQ(explain_provider_error(text).error_class, code) << text;
  }
}

// The received text follows the advice after a blank line and a label, with its letter case kept
// even though matching ignores case.
TEST(ProviderErrors, MessagesAreTheAdviceThenTheErrorAsReceived) {
  EXPECT_EQ(
      explain_provider_error("Boom 429").message,
      "请求过于频繁（HTTP 429）。请稍后重试，或切换模型 / 降低 Deep Think。\n\n原始错误：Boom 429");
  EXPECT_EQ(
      explain_provider_error("Payment Required").message,
      "额度不足或需要 Boost（类 402）。\n· Settings → Membership 查看 fast / premium / boost\n"
      "· 或改用本地 API key / 非官方 base URL\n· Agent Chat 顶栏额度条：/quota\n\n"
      "原始错误：Payment Required");
  EXPECT_EQ(
      explain_provider_error("Unauthorized").message,
      "鉴权失败（HTTP 401）。请检查 Membership 登录状态或 API key。\n\n原始错误：Unauthorized");
  EXPECT_EQ(explain_provider_error("forbidden").message,
            "权限被拒绝（HTTP 403）。检查账号计划或组织策略。\n\n原始错误：forbidden");
  // Without a class there is no advice and no label, just the text as it came.
  EXPECT_EQ(explain_provider_error("plain").message, "plain");
}

}  // namespace
}  // namespace zelk::agent_state
