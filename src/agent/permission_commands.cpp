// agent_permission_resolve: the permissions a child agent would get under a parent and a
// role, shown before the child starts. Reads only its arguments; never fails.
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "json/args.h"
#include "orchestration/child_permissions.h"
#include "orchestration/role_access.h"
#include "text/ascii.h"

namespace zelk::agent {
namespace {

using orchestration::ChildAccess;
using orchestration::ChildApproval;
using orchestration::ChildMode;
using orchestration::ChildPermissions;

// Works out the mode by whole-text comparison after lowering ASCII case. Absent or unknown text is
// no error and gives Agent: "EXEC" becomes Execute, while "planning" becomes Agent.
ChildMode mode_from(const std::optional<std::string>& text) {
  const std::string t = text::ascii_lower(text.value_or(""));
  if (t == "chat") return ChildMode::Chat;
  if (t == "plan") return ChildMode::Plan;
  if (t == "exec" || t == "execute") return ChildMode::Execute;
  return ChildMode::Agent;
}

// Auto needs one of two exact words. Absent or misspelled text falls to Confirm, so a typing
// mistake cannot grant automatic approval.
ChildApproval approval_from(const std::optional<std::string>& text) {
  const std::string t = text::ascii_lower(text.value_or(""));
  return t == "auto" || t == "automatic" ? ChildApproval::Auto : ChildApproval::Confirm;
}

// Falls back the same way as approval_from: text other than the two full-access words leaves the
// child in Workspace.
ChildAccess access_from(const std::optional<std::string>& text) {
  const std::string t = text::ascii_lower(text.value_or(""));
  return t == "full" || t == "full_access" ? ChildAccess::Full : ChildAccess::Workspace;
}

// The key's text when it is there as a text; its fallback only when the key is absent
// altogether (a key of another type is absent as a text but blocks the fallback).
std::optional<std::string> text_or_fallback(const nlohmann::json& object, const char* key,
                                            const char* fallback) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  // The fallback depends on the key being absent, not on its value being usable: {"approval": 1,
  // "approval_policy": "auto"} gives no text here, and approval_from then answers Confirm.
  if (it == object.end()) it = object.find(fallback);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Fills every field whatever the object holds, so an empty object reads as Agent, Confirm and
// Workspace.
ChildPermissions permissions_object(const nlohmann::json& object) {
  return {mode_from(json::arg_string_any(object, {"mode"})),
          approval_from(text_or_fallback(object, "approval", "approval_policy")),
          access_from(text_or_fallback(object, "access", "access_scope"))};
}

const char* role_name(orchestration::SubagentRole role) {
  // With no default case, a compiler that warns about enums can point out a role added later. The
  // return after the switch covers a value outside the named cases.
  switch (role) {
    case orchestration::SubagentRole::Explore:
      return "explore";
    case orchestration::SubagentRole::Verify:
      return "verify";
    case orchestration::SubagentRole::General:
      return "general";
    case orchestration::SubagentRole::Custom:
      return "custom";
  }
  return "general";
}

nlohmann::json answer_form(const ChildPermissions& p) {
  return {{"access", orchestration::child_access_text(p.access)},
          {"approval", orchestration::child_approval_text(p.approval)},
          {"mode", orchestration::child_mode_text(p.mode)}};
}

// Tells an absent key from one that holds null: a null value still yields a pointer, so
// "requested": null counts as a request. The pointer leads into args and must not outlive it.
const nlohmann::json* present(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

protocol::Answer permission_resolve(const nlohmann::json& args, AgentContext&) {
  ChildPermissions parent;
  // A "parent" key replaces the flat parent_* keys as a whole. With {"parent": {"mode": "plan"},
  // "parent_access": "full"} the access is Workspace, because the flat key is not read.
  if (const auto* given = present(args, "parent")) {
    parent = permissions_object(*given);
  } else {
    parent = {mode_from(json::arg_string_any(args, {"parent_mode", "parentMode"})),
              approval_from(json::arg_string_any(args, {"parent_approval", "parentApproval"})),
              access_from(json::arg_string_any(args, {"parent_access", "parentAccess"}))};
  }
  const auto role = orchestration::parse_subagent_role(json::or_default(
      json::arg_string_any(args, {"role", "subagent_role", "subAgentRole"}), "general"));
  // Left empty when nothing was asked for, which the clamp receives as something different from a
  // request made of defaults.
  std::optional<ChildPermissions> requested;
  if (const auto* asked = present(args, "requested")) requested = permissions_object(*asked);
  const ChildPermissions resolved = orchestration::clamp_child_permissions(role, parent, requested);
  // Parent and role are answered as they were understood, so a caller can see when unknown text
  // fell back to a default.
  return nlohmann::json{
      {"elevated", false},
      {"note",
       "Child may only inherit or lower parent permissions (Explore≤Plan, Verify≤Auto+Agent, "
       "General inherits)."},
      {"parent", answer_form(parent)},
      {"resolved", answer_form(resolved)},
      {"role", role_name(role)},
  };
}

}  // namespace zelk::agent
