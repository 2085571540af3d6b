// The runner's packed audit log: each entry comes back exactly as it went in, and the newest
// entries up to the limit are kept, oldest first.
#include "tools/audit_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::tools {
namespace {

ToolInvocationAudit completed_entry(std::string id) {
  ToolInvocationAudit entry;
  entry.at = "2026-12-17T09:33:13.821563911+00:00";
  entry.invocation_id = std::move(id);
  entry.tool_name = "zelk_read_file";
  entry.grade = "safe";
  entry.status = "completed";
  entry.workspace_root = "/work/project";
  entry.target = "notes.txt";
  entry.duration_ms = 12;
  entry.message = "completed";
  entry.success = true;
  entry.exit_code = 0;
  entry.args_preview = R"({"path":"notes.txt"})";
  return entry;
}

TEST(AuditLog, EveryKindOfEntryComesBackWhole) {
  ToolInvocationAudit bare;  // every optional member absent, every text empty

  ToolInvocationAudit empty_texts = completed_entry("");
  empty_texts.workspace_root = "";
  empty_texts.target = "";
  empty_texts.args_preview = "";

  ToolInvocationAudit extremes = completed_entry("extremes");
  extremes.duration_ms = UINT64_MAX;
  extremes.success = false;
  extremes.exit_code = -2147483647 - 1;
  extremes.message = std::string("a\0b", 3);  // a zero byte inside a text

  ToolInvocationAudit long_preview = completed_entry("long");
  long_preview.args_preview = std::string(240, 'x');

  // Each optional member on its own, the others absent.
  ToolInvocationAudit code_alone = completed_entry("code alone");
  code_alone.success.reset();
  code_alone.duration_ms.reset();
  code_alone.target.reset();
  ToolInvocationAudit success_alone = completed_entry("success alone");
  success_alone.exit_code.reset();
  success_alone.workspace_root.reset();
  success_alone.args_preview.reset();

  const std::vector<ToolInvocationAudit> entries = {
      bare, completed_entry("full"), empty_texts, extremes, long_preview, code_alone,
      success_alone};
  AuditLog log(entries.size());
  for (const auto& entry : entries) log.add(entry);
  EXPECT_EQ(log.newest(entries.size()), entries);
}

TEST(AuditLog, KeepsTheNewestUpToItsLimitOldestFirst) {
  // Enough entries to fill several storage blocks and let the first ones go.
  constexpr std::size_t kLimit = 500;
  constexpr std::size_t kAdded = 1300;
  AuditLog log(kLimit);
  for (std::size_t i = 0; i < kAdded; ++i) {
    auto entry = completed_entry("call-" + std::to_string(i));
    entry.args_preview = std::string(240, static_cast<char>('a' + i % 26));
    log.add(entry);
  }
  ASSERT_EQ(log.size(), kLimit);

  const auto all = log.newest(kLimit + 1);
  ASSERT_EQ(all.size(), kLimit);
  for (std::size_t i = 0; i < kLimit; ++i) {
    const std::size_t added = kAdded - kLimit + i;
    EXPECT_EQ(all[i].invocation_id, "call-" + std::to_string(added));
    EXPECT_EQ(all[i].args_preview, std::string(240, static_cast<char>('a' + added % 26)));
  }

  const auto three = log.newest(3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three.front().invocation_id, "call-1297");
  EXPECT_EQ(three.back().invocation_id, "call-1299");
  EXPECT_TRUE(log.newest(0).empty());
}

}  // namespace
}  // namespace zelk::tools
