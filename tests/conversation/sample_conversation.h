/*
 * Builds one fixed conversation whose only variable is the number of messages. The same count
 * gives the same value on each call, which lets tests compare copies, dumps and rereads of it. A
 * count of 0 still fills the session memory, for tests that need just that part.
 */
#pragma once
// A realistic conversation for round trips: hundreds of messages with tool calls,
// non-ASCII text, a filled session memory and scout digest.
#include <string>

#include "conversation/records.h"

namespace zelk::conversation::testing {

inline Conversation sample_conversation(int message_count) {
  Conversation c;
  c.id = "conv-7f3a";
  c.title = "Réparer le cache · 修复缓存";
  c.created_at = "2025-03-04T05:06:07+00:00";
  c.updated_at = "2025-03-04T06:07:08.123456789+00:00";
  c.workspace_id = "/home/dev/projects/app";
  c.mode = ConversationMode::Agent;
  c.model = "morvek-2.1";
  c.provider = "official";
  for (int i = 0; i < message_count; ++i) {
    Message m;
    m.id = "msg-" + std::to_string(i);
    // The minute runs from 10 to 59, so it has two digits without padding. It wraps after 50
    // messages: number 50 has minute 10 again, so the timestamps do not keep rising.
    m.timestamp = "2025-03-04T05:" + std::to_string(10 + i % 50) + ":00.250+00:00";
    // The remainder cycles through four roles, so message 5 is an assistant one and at least 4
    // messages are needed to see each role. Only the tool case sets the call id and tool name.
    switch (i % 4) {
      case 0:
        m.role = Role::User;
        m.content = "Bitte prüfe Datei Nr. " + std::to_string(i) + " — \"quoted\" \\ 😀";
        break;
      case 1:
        m.role = Role::Assistant;
        m.content = "Calling zelk_read_file\nwith {\"path\":\"src/ü.rs\"}";
        break;
      case 2:
        m.role = Role::Tool;
        m.content = R"({"ok":true,"content":"fn main() {}\n\t// 注释"})";
        m.tool_call_id = "call_" + std::to_string(i);
        m.tool_name = "zelk_read_file";
        break;
      default:
        m.role = Role::System;
        m.content = "[zelk.ir.intent] Prefer tools: zelk_search_files.";
        break;
    }
    c.messages.push_back(std::move(m));
  }
  auto& s = c.session_memory;
  s.plan = "1. Lire\n2. Écrire";
  s.plan_status = PlanStatus::executing;
  s.plan_steps = {{"s1", "Lire le code", StepStatus::completed, "fait"},
                  {"s2", "Écrire le test", StepStatus::in_progress, std::nullopt}};
  s.goal = "Tests grün";
  s.goal_id = "goal-3";
  s.goal_revision = 3;
  s.scout_digest.schema_version = 1;
  s.scout_digest.goal = "缓存";
  s.scout_digest.paths = {{"src/cache.rs", "入口", std::nullopt}};
  s.scout_digest.candidates = {
      {"c1", "stale entries", "high", std::vector<std::string>{"a"}, "fix"}};
  s.scout_digest.sources = {{"Doc", "https://example.invalid/ü", std::nullopt}};
  s.scout_digest.parse_quality = "structured";
  s.scout_digest.confidence = "medium";
  s.mission_done_when = "cargo test passes";
  s.client_ir.need_tools = true;
  s.client_ir.goal = "Repair previous failed tool turn";
  s.client_ir.tool_hints = {"zelk_read_file"};
  s.client_ir.is_repair = true;
  s.client_ir.force_read_first = true;
  s.plan_sync_policy = PlanSyncPolicy::always;
  s.plan_sync_to_cli = true;
  // The values are positional: 4 is the step count and 5 the completed steps.
  s.peer_plans = {{"peer-1", "builder", "codex", "Ready", 4, 5, "summary", "/tmp/s.jsonl",
                   "2025-03-04T05:00:00+00:00", ""}};
  s.active_peer_plan_id = "peer-1";
  // An explicit false differs from an unset value, which would be written as null.
  s.goal_completed = false;
  return c;
}

}  // namespace zelk::conversation::testing
