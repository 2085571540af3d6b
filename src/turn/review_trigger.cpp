/*
 * Picks one review kind from a snapshot of the turn and scans a batch's calls for fixed-rule
 * findings. decide_kind walks an ordered list of tests, and trigger_of turns the winner into a
 * reason, grade and level; only the suppressed kind gives a trigger that does not fire. Nothing is
 * stored here: the counters and flags that limit repeats come in through the signals, so the
 * caller has to update them after a review.
 */
#include "turn/review_trigger.h"

#include <algorithm>
#include <set>

#include "text/ascii.h"
#include "text/utf8.h"
#include "turn/heuristics.h"

namespace zelk::turn {
namespace {

// Caps just the first-batch and second-pass rules, yet reviews_run counts other kinds too: two
// verify-failure reviews can use it up.
constexpr std::uint32_t kReviewCap = 2;

ReviewTrigger trigger_of(ReviewKind kind) {
  using enum ReviewKind;
  switch (kind) {
    case firstMutationBatch:
      return {"first mutation batch landed \u2014 mid-cycle L1", true, ReviewGrade::xhigh,
              ReviewLevel::l1ShortCross, kind};
    case recomputeSecondPass:
      return {"post-recompute second knife (capped)", true, ReviewGrade::xhigh,
              ReviewLevel::l1ShortCross, kind};
    case sparseRiskGate:
      return {"sparse high-risk tool gate", true, ReviewGrade::xhigh, ReviewLevel::l1ShortCross,
              kind};
    case multiFileBatch:
      return {"multi-file mutation batch (\u2265" + std::to_string(kMultiFileThreshold) + ")", true,
              ReviewGrade::high, ReviewLevel::l2DeepCross, kind};
    case verifyFailBeforeRewrite:
      return {"verify failed \u2014 short review before rewrite", true, ReviewGrade::high,
              ReviewLevel::l1ShortCross, kind};
    case userNamedReview:
      return {"user requested review", true, ReviewGrade::high, ReviewLevel::l2DeepCross, kind};
    case claimCompleteChecklist:
      return {"claim-complete checklist before user-visible done", true, ReviewGrade::high,
              ReviewLevel::l0Rules, kind};
    case suppressedLow:
      break;
  }
  return {"low seam suppressed", false, ReviewGrade::low, ReviewLevel::l0Rules, suppressedLow};
}

std::string_view at_or_empty(const std::vector<std::string>& list, std::size_t i) {
  return i < list.size() ? std::string_view(list[i]) : std::string_view();
}

bool batch_mutated(const ReviewSignals& s) {
  for (std::size_t i = 0; i < s.tool_names.size(); ++i) {
    if (is_mutating_tool_name(s.tool_names[i]) &&
        !tool_output_failed(at_or_empty(s.tool_outputs, i))) {
      return true;
    }
  }
  return false;
}

// Ignores case, outer spaces and blank entries: "src/A.cc", " src/a.cc" and "" make one path.
std::size_t distinct_paths(const std::vector<std::string>& paths) {
  std::set<std::string> distinct;
  for (const auto& path : paths) {
    std::string_view trimmed = text::trim_whitespace(path);
    if (!trimmed.empty()) distinct.insert(text::ascii_lower(trimmed));
  }
  return distinct.size();
}

ReviewKind decide_kind(const ReviewSignals& s) {
  using enum ReviewKind;
  const bool review_asked = is_review_request(s.user_text);
  const bool only_reads =
      !s.tool_names.empty() && std::ranges::all_of(s.tool_names, [](const std::string& name) {
        return is_read_tool_name(name);
      });
  // An all-read batch stops here, even with a failed verify run. An empty batch is not all-read,
  // so callers that pass no tool names go on to the rules below.
  if (only_reads && !s.claim_context && !review_asked && !s.high_risk_pending) {
    return suppressedLow;
  }
  if (s.high_risk_pending) return sparseRiskGate;
  const bool mutated = batch_mutated(s);
  // Outranks the verify and mutation rules, but needs something to look at: a claim, a change in
  // this batch or an earlier one.
  if (review_asked && (s.claim_context || mutated || s.mutation_count != 0)) {
    return userNamedReview;
  }
  if (s.verify_failed) return verifyFailBeforeRewrite;
  if (mutated && s.reviews_run < kReviewCap && !s.first_mutation_review_done) {
    return firstMutationBatch;
  }
  // Reached once the first-batch review is done. A pending recompute gets one such pass, as
  // second_passes is then no longer 0.
  if (mutated && s.reviews_run < kReviewCap && s.second_passes == 0 && s.recompute_pending) {
    return recomputeSecondPass;
  }
  // The paths are the turn's, not the batch's: two from earlier batches plus a new one reach 3.
  if (mutated && distinct_paths(s.mutated_paths) >= kMultiFileThreshold) return multiFileBatch;
  if (s.claim_context && s.mutation_count != 0) return claimCompleteChecklist;
  return suppressedLow;
}

}  // namespace

ReviewTrigger decide_review_trigger(const ReviewSignals& signals) {
  return trigger_of(decide_kind(signals));
}

// The wording matters: review_verdict.cpp searches these lines for words such as "failed" or
// "without a prior" to choose a recompute. One call can add several lines; a failed write with no
// earlier read adds at least two.
std::vector<std::string> collect_rule_findings(const std::vector<std::string>& names,
                                               const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& outputs,
                                               bool prior_read) {
  std::vector<std::string> findings;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const std::string_view args = at_or_empty(arguments, i);
    const std::string_view output = at_or_empty(outputs, i);
    const bool destructive = is_destructive_command(name, args);
    if (is_mutating_tool_name(name)) {
      if (tool_output_failed(output)) {
        findings.push_back("Mutation tool " + name + " failed \u2014 do not claim success.");
      }
      if (text::trim_whitespace(output).empty()) {
        findings.push_back("Empty mutation result for " + name + ".");
      }
      if (!prior_read) {
        findings.push_back(
            "Mutated without a prior successful read/list this turn \u2014 re-read targets "
            "before more writes.");
      }
      if (destructive) {
        findings.push_back("High-risk mutation pattern in " + name +
                           " \u2014 confirm scope and rollback plan.");
      }
    }
    // Outside the mutating branch, so a destructive terminal call is reported even if its name is
    // not a mutating one.
    if (destructive && text::ascii_lower(name).find("terminal_exec") != std::string::npos) {
      findings.push_back(
          "Destructive/shell risk detected \u2014 stop and confirm before proceeding.");
    }
  }
  return findings;
}

}  // namespace zelk::turn
