#include "tools/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/text_parser.h"

namespace zelk::tools {
namespace {

ToolInvocation pending_call() {
  ToolInvocation call;
  call.id = "inv-1";
  call.tool_name = "zelk_write_file";
  call.grade = "confirm";
  call.arguments_json = R"({"path":"a.txt"})";
  call.param_fingerprint = "fp";
  call.created_at = "2026-01-02T03:04:05Z";
  return call;
}

TEST(ToolRecords, InvocationWaitingForApprovalIsWrittenWithNullsAndSortedKeys) {
  EXPECT_EQ(zelk::json::dump_compact(write_tool_invocation(pending_call())),
            R"({"arguments_json":"{\"path\":\"a.txt\"}","conversation_id":null,)"
            R"("created_at":"2026-01-02T03:04:05Z","decided_at":null,"error":null,)"
            R"("finished_at":null,"grade":"confirm","id":"inv-1","param_fingerprint":"fp",)"
            R"("result":null,"status":"pending_approval","tool_name":"zelk_write_file",)"
            R"("workspace_root":null})");
}

TEST(ToolRecords, StatusesHaveTheirRecordAndAuditSpellings) {
  struct Case {
    InvocationStatus status;
    std::string_view record, name, audit;
  };
  const Case cases[] = {
      {InvocationStatus::PendingApproval, "pending_approval", "PendingApproval", "pendingapproval"},
      {InvocationStatus::Approved, "approved", "Approved", "approved"},
      {InvocationStatus::Denied, "denied", "Denied", "denied"},
      {InvocationStatus::Running, "running", "Running", "running"},
      {InvocationStatus::Completed, "completed", "Completed", "completed"},
      {InvocationStatus::Failed, "failed", "Failed", "failed"},
      {InvocationStatus::TimedOut, "timed_out", "TimedOut", "timedout"},
      {InvocationStatus::Cancelled, "cancelled", "Cancelled", "cancelled"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invocation_status_text(c.status), c.record);
    EXPECT_EQ(invocation_status_name(c.status), c.name);
    EXPECT_EQ(audit_status_text(c.status), c.audit);
    ToolInvocation call = pending_call();
    call.status = c.status;
    EXPECT_EQ(write_tool_invocation(call)["status"], c.record);
  }
}

TEST(ToolRecords, FinishedInvocationCarriesItsResult) {
  ToolInvocation call = pending_call();
  call.conversation_id = "conv";
  call.workspace_root = "/w";
  call.status = InvocationStatus::Completed;
  call.decided_at = "d";
  call.finished_at = "f";
  call.result = ToolResult{"call_1", "wrote 3 bytes \xC3\xA9", true};
  const nlohmann::json written = write_tool_invocation(call);
  EXPECT_EQ(zelk::json::dump_compact(written["result"]),
            "{\"output\":\"wrote 3 bytes \xC3\xA9\",\"success\":true,\"tool_call_id\":\"call_1\"}");
  EXPECT_EQ(written["conversation_id"], "conv");
  EXPECT_EQ(written["workspace_root"], "/w");
}

TEST(ToolRecords, AuditEntryRedactsFollowsSuccessAndClipsArguments) {
  ToolInvocation call = pending_call();
  call.status = InvocationStatus::TimedOut;
  call.arguments_json = R"({"token":"abc"})";
  const ToolInvocationAudit failed =
      tool_audit_entry(call, "t", "sent Bearer xyz-1", "api_key=1", 42, false);
  EXPECT_EQ(zelk::json::dump_compact(write_tool_audit(failed)),
            R"({"args_preview":"{\"token\":\"***REDACTED***\"}","at":"t","duration_ms":42,)"
            R"("exit_code":1,"grade":"confirm","invocation_id":"inv-1",)"
            R"("message":"sent Bearer ***REDACTED***","status":"timedout",)"
            R"("success":false,"target":"api_key=***REDACTED***","tool_name":"zelk_write_file",)"
            R"("workspace_root":null})");

  const ToolInvocationAudit unknown =
      tool_audit_entry(call, "t", "queued", std::nullopt, std::nullopt, std::nullopt);
  const nlohmann::json written = write_tool_audit(unknown);
  EXPECT_TRUE(written["success"].is_null());
  EXPECT_TRUE(written["exit_code"].is_null());
  EXPECT_TRUE(written["target"].is_null());
  EXPECT_TRUE(written["duration_ms"].is_null());
  EXPECT_EQ(tool_audit_entry(call, "t", "", std::nullopt, std::nullopt, true).exit_code, 0);

  call.arguments_json = std::string(240, 'x');
  EXPECT_EQ(tool_audit_entry(call, "t", "", {}, {}, {}).args_preview, std::string(240, 'x'));
  call.arguments_json = std::string(241, 'x');
  EXPECT_EQ(tool_audit_entry(call, "t", "", {}, {}, {}).args_preview,
            std::string(240, 'x') + "\xE2\x80\xA6");
}

TEST(ToolRecords, ReadsAnOptionalToolResult) {
  struct Case {
    std::string_view text;
    std::optional<ToolResult> result;  // when `error` is empty
    std::string_view error;
  };
  const Case cases[] = {
      {" null ", std::nullopt, ""},
      {R"({"tool_call_id":"c","output":"o","success":true})", ToolResult{"c", "o", true}, ""},
      {R"({"extra":[1,{"x":null}],"success":false,"output":"","tool_call_id":""})",
       ToolResult{"", "", false}, ""},
      {R"({"tool_call_id":"c","output":"o"})", std::nullopt,
       "missing field `success` at line 1 column 33"},
      {R"({"tool_call_id":"c","output":"o","output":"p","success":true})", std::nullopt,
       "duplicate field `output` at line 1 column 41"},
      {R"({"tool_call_id":1,"output":"o","success":true})", std::nullopt,
       "invalid type: integer `1`, expected a string at line 1 column 17"},
      {"nul", std::nullopt, "EOF while parsing a value at line 1 column 3"},
      {"", std::nullopt, "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    const auto read = read_tool_result(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, c.result) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace zelk::tools
