/*
 * Judges a claim of finished work from the arguments alone. evaluate_completion_guard looks the
 * command up in kCommands and runs its handler: guard_verdict weighs the claim against the
 * evidence, evidence_summary only reports the counts. Both start from read_evidence_flags. The
 * list of command names comes from the same table, so a name cannot be offered without a handler.
 */
#include "completion_guard/guard.h"

#include <array>

#include "conversation/evidence_args.h"
#include "json/args.h"
#include "protocol/module_chain.h"

namespace zelk::completion_guard {
namespace {

using nlohmann::json;

constexpr std::string_view kAllowedNote =
    "Trusted-completion guard passed (or not claiming complete)";
constexpr std::string_view kBlockedNote =
    "Blocked: supervisor must not mark Completed from stale metadata alone";

// A present `claimed_complete` decides even when it is no boolean (it then reads false).
bool read_claim(const json& args) {
  // The first spelling found wins: "claimed_complete": "yes" beside "claimedComplete": true reads
  // as no claim.
  for (const char* key : {"claimed_complete", "claimedComplete"}) {
    if (const json* value = zelk::json::member(args, key)) {
      return value->is_boolean() && value->get<bool>();
    }
  }
  return false;
}

// Strict on type: a missing key, 1 or "true" all read as false.
bool flag(const json& args, std::string_view key) {
  const json* value = zelk::json::member(args, key);
  return value && value->is_boolean() && value->get<bool>();
}

json guard_verdict(const json& args) {
  const bool claimed = read_claim(args);
  const auto flags = conversation::read_evidence_flags(args);
  // Counted evidence or the caller's own flag is enough for each signal, so a caller can vouch for
  // a signal without any counts.
  const bool has_terminal = flags.terminal_runs > 0 || flag(args, "has_terminal");
  const bool has_session = flag(args, "has_session");
  const bool has_visual = flags.browser_snapshots > 0 || flag(args, "has_visual");
  const bool has_ledger = flags.tool_count > 0 || flag(args, "has_evidence_ledger");
  const bool mutations = flags.file_mutations > 0 || flag(args, "has_mutations");

  json reasons = json::array();
  // Without a claim no reason is gathered, so the verdict is allowed even when tools failed.
  if (claimed) {
    // Any one kind of check clears this reason: two file mutations alone raise it, one terminal
    // run beside them removes it. The tests are independent, so several reasons can add up.
    if (mutations && !has_terminal && !has_visual && !conversation::has_verify_evidence(flags)) {
      reasons.push_back("mutations without verify evidence (terminal/test/browser/git)");
    }
    if (!has_session && !has_ledger) reasons.push_back("no session, ledger, or tool evidence");
    if (flags.failed_tools > 0) {
      reasons.push_back("failed tools present \u2014 cannot trust completion");
    }
  }
  // Must be taken before reasons is moved into the result below; a moved-from array could no
  // longer decide it.
  const bool allowed = reasons.empty();
  return json{{"allowed", allowed},
              {"claimed_complete", claimed},
              {"reasons", std::move(reasons)},
              {"evidence", conversation::evidence_flags_to_json(flags)},
              {"signals",
               {{"has_terminal", has_terminal},
                {"has_session", has_session},
                {"has_visual", has_visual},
                {"has_ledger", has_ledger},
                {"mutations", mutations}}},
              {"note", allowed ? kAllowedNote : kBlockedNote}};
}

json evidence_summary(const json& args) {
  const auto flags = conversation::read_evidence_flags(args);
  return json{{"tool_count", flags.tool_count},
              {"file_mutations", flags.file_mutations},
              {"terminal_runs", flags.terminal_runs},
              {"test_like", flags.test_like_terminal},
              {"browser_snapshots", flags.browser_snapshots},
              {"failed_tools", flags.failed_tools},
              {"has_verify_evidence", conversation::has_verify_evidence(flags)}};
}

struct GuardCommand {
  std::string_view name;
  json (*handler)(const json&);
};

// A new command needs its line here and a larger array size; dispatch and the name list then
// follow.
constexpr std::array<GuardCommand, 2> kCommands = {{
    {"supervisor_completion_guard", guard_verdict},
    {"supervisor_evidence_summary", evidence_summary},
}};

}  // namespace

std::optional<json> evaluate_completion_guard(std::string_view cmd, const json& args) {
  for (const auto& command : kCommands) {
    if (command.name == cmd) return command.handler(args);
  }
  return std::nullopt;
}

std::vector<std::string> completion_guard_command_names() {
  return protocol::entry_names(kCommands);
}

}  // namespace zelk::completion_guard
