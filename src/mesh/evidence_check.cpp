/*
 * Scores how well a finished task is backed up and decides whether its completion may go on. The
 * trimmed result gives the first point, and evidence adds more by shape: a string of some length
 * counts as verification, while an object is read counter by counter. The payload is then searched
 * for words that suggest changes, because a changing task needs more backing than a reading one.
 * The reasons only explain the outcome; the final decision is worked out from the flags, the
 * failed-tool count and the score.
 */
#include "mesh/evidence_check.h"

#include <array>

#include "conversation/turn_evidence.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::mesh {
namespace {

using nlohmann::json;

// A non-negative integer without fraction or exponent, kept to its low 32 bits; else 0.
std::uint32_t evidence_count(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  // nlohmann stores a parsed non-negative integer as unsigned, so this branch serves values that
  // code built from signed integers; a negative one falls through to 0.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  }
  return 0;
}

// Only a JSON true counts: a missing key, the number 1 or the string "true" all give false.
bool evidence_flag(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The seven counters an evidence object may carry (browser_navigates is not read).
conversation::EvidenceFlags read_counts(const json& object) {
  conversation::EvidenceFlags f;
  f.tool_count = evidence_count(object, "tool_count");
  f.terminal_runs = evidence_count(object, "terminal_runs");
  f.browser_snapshots = evidence_count(object, "browser_snapshots");
  f.test_like_terminal = evidence_count(object, "test_like_terminal");
  f.git_inspect = evidence_count(object, "git_inspect");
  f.file_mutations = evidence_count(object, "file_mutations");
  f.failed_tools = evidence_count(object, "failed_tools");
  return f;
}

// A plain substring search of the ASCII-lowered payload, so "prefix" counts as a fix.
bool payload_looks_mutating(std::string_view payload) {
  const std::string lowered = text::ascii_lower(payload);
  constexpr std::array<std::string_view, 5> kWords = {"write", "edit", "commit", "refactor", "fix"};
  for (auto word : kWords) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

MeshEvidenceQuality validate_mesh_evidence(const json* evidence, std::string_view result,
                                           std::string_view payload) {
  MeshEvidenceQuality q;
  // Length is taken after trimming and in bytes, so " ok " has size 2 and fails.
  const bool result_ok = text::trim_whitespace(result).size() >= 3;
  q.score = result_ok ? 1 : 0;
  if (!result_ok) q.reasons.push_back("result text too short (need \u22653 chars)");

  conversation::EvidenceFlags counts;
  bool has_verify = false;
  bool reports_mutations = false;
  if (evidence) {
    // A string that is too short after trimming is not an object either, so it ends in the last
    // branch with a reason and no point.
    if (evidence->is_string() &&
        text::trim_whitespace(evidence->get_ref<const std::string&>()).size() >= 8) {
      q.score += 1;
      has_verify = true;
    } else if (evidence->is_object()) {
      counts = read_counts(*evidence);
      has_verify = counts.terminal_runs || counts.browser_snapshots || counts.test_like_terminal ||
                   counts.git_inspect || evidence_flag(*evidence, "has_verify_evidence");
      // With a usable result, {"tool_count": 4, "git_inspect": 1} scores 1 + 3 + 1 = 5, the
      // maximum, and an empty object scores 1 + 1 = 2.
      q.score += has_verify ? 3 : 1;
      if (counts.tool_count) q.score += 1;
      reports_mutations = counts.file_mutations > 0 || evidence_flag(*evidence, "has_mutations");
    } else {
      q.reasons.push_back("evidence present but empty/unstructured");
    }
  }
  const bool looks_mutating = reports_mutations || payload_looks_mutating(payload);
  if (counts.failed_tools) {
    q.reasons.push_back("failed_tools=" + std::to_string(counts.failed_tools) +
                        " \u2014 cannot trust completion");
  }
  if (!evidence && looks_mutating) {
    q.reasons.push_back(
        "mutating payload without verify evidence (terminal/test/browser/git or evidence object)");
  }
  if (!evidence && !result_ok)
    q.reasons.push_back("need either a result summary or evidence object");

  // A failed tool or a short result blocks completion whatever the score. Otherwise verification
  // or a non-mutating task is enough; failing both, evidence must bring the score to 2, which an
  // object does and a short string or a JSON null, left at 1, does not.
  q.ok = result_ok && counts.failed_tools == 0 &&
         (has_verify || !looks_mutating || (evidence && q.score >= 2));
  q.signals = json{{"browser_snapshots", counts.browser_snapshots},
                   {"failed_tools", counts.failed_tools},
                   {"file_mutations", counts.file_mutations},
                   {"git_inspect", counts.git_inspect},
                   {"has_verify", has_verify},
                   {"looks_mutating", looks_mutating},
                   {"result_ok", result_ok},
                   {"terminal_runs", counts.terminal_runs},
                   {"test_like_terminal", counts.test_like_terminal},
                   {"tool_count", counts.tool_count}};
  return q;
}

}  // namespace zelk::mesh
