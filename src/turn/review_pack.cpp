/*
 * Composes three plain texts: the pack a reviewer reads, the note that asks for a redo, and the
 * checklist for a completion claim. Each builder collects its lines in a vector and joins them at
 * the end, and no state is kept between calls. The pack is limited twice, first section by section
 * and then as a whole by the byte cap of its review level. Its findings, level and kind travel
 * beside the text, so cutting the text doesn't touch them.
 */
#include "turn/review_pack.h"

#include <array>

#include "text/utf8.h"

namespace zelk::turn {
namespace {

// Bounds of the parts of a pack, so the reviewer model reads a short text.
constexpr std::size_t kTaskChars = 240;
constexpr std::size_t kPackPaths = 16;
constexpr std::size_t kPackSummaries = 12;
constexpr std::size_t kSummaryChars = 400;
constexpr std::size_t kVerifyFailureChars = 2000;
constexpr std::size_t kPackFindings = 8;
constexpr std::size_t kChecklistPaths = 8;
constexpr std::size_t kChecklistFindings = 3;
constexpr std::string_view kEllipsis = "\u2026";

constexpr std::array<std::string_view, 5> kInstructions = {
    "You are a silent cross-check reviewer (not the executor). Reply ONLY with:",
    "DISPOSITION: keep|recompute",
    "NOTES:",
    "- at most 5 short bullets (path wrong, missed call site, safety, logic hole)",
    "No style nits. No full rewrite. Prefer recompute when evidence is weak.",
};

bool is_continuation_byte(char c) {
  // UTF-8 continuation bytes have the bits 10xxxxxx: 0xA9 & 0xC0 gives 0x80, while the lead byte
  // 0xC3 gives 0xC0.
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// At most `cap` - 1 bytes, never ending inside a character, then an ellipsis.
void cap_bytes(std::string& text, std::size_t cap) {
  if (text.size() <= cap) return;
  // text[cut] is the first byte to be dropped. For a longer text and a cap of 8000 the cut starts
  // at 7999; if a continuation byte stands there, it moves back to the lead byte and the whole
  // character goes.
  std::size_t cut = cap == 0 ? 0 : cap - 1;
  while (cut > 0 && is_continuation_byte(text[cut])) --cut;
  text.resize(cut);
  text += kEllipsis;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The newline goes before a line and not after it, so the text doesn't end in an added one,
    // and an empty vector gives an empty text.
    if (i != 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::optional<std::size_t> review_pack_cap(ReviewLevel level) {
  switch (level) {
    case ReviewLevel::l1ShortCross:
      return 8000;
    case ReviewLevel::l2DeepCross:
      return 16000;
    case ReviewLevel::l3FullPlusJudge:
      return 48000;
    case ReviewLevel::l0Rules:
      break;
  }
  // The rules-only level and a value outside the enumerators end here, and build_review_pack then
  // leaves the text uncut.
  return std::nullopt;
}

ReviewPack build_review_pack(const ReviewTrigger& trigger, std::string_view user_text,
                             const std::vector<std::string>& paths,
                             const std::vector<std::string>& tool_summaries,
                             const std::optional<std::string>& verify_failure,
                             const std::vector<std::string>& findings) {
  std::vector<std::string> lines;
  lines.push_back("## REVIEW_PACK (silent mid-cycle \u00b7 " +
                  std::string(review_kind_name(trigger.kind)) + " \u00b7 " +
                  std::string(review_level_name(trigger.level)) + ")");
  lines.push_back("Seam grade: " + std::string(review_grade_name(trigger.grade)) + ". " +
                  trigger.reason);
  // Trimming comes first so that leading white space doesn't use up the 240 characters. The view
  // points into `user_text` and is copied just below.
  const std::string_view task = text::take_chars(text::trim_whitespace(user_text), kTaskChars);
  lines.push_back("Task: " +
                  (task.empty() ? std::string("(see conversation)") : std::string(task)));
  // An empty section leaves out its heading too. Entries past the limit are dropped without a
  // remark: of 20 paths the first 16 are listed.
  if (!paths.empty()) {
    lines.emplace_back("### Paths");
    for (std::size_t i = 0; i < paths.size() && i < kPackPaths; ++i) {
      lines.push_back("- " + paths[i]);
    }
  }
  if (!tool_summaries.empty()) {
    lines.emplace_back("### Diff / tool summaries");
    for (std::size_t i = 0; i < tool_summaries.size() && i < kPackSummaries; ++i) {
      // The two limits hold this section to 12 × 400 = 4800 characters of summaries, bullets and
      // newlines not counted.
      lines.push_back("- " + std::string(text::take_chars(tool_summaries[i], kSummaryChars)));
    }
  }
  if (verify_failure && !verify_failure->empty()) {
    lines.emplace_back("### Verify failure head");
    lines.emplace_back(text::take_chars(*verify_failure, kVerifyFailureChars));
  }
  if (!findings.empty()) {
    lines.emplace_back("### L0 rule findings");
    for (std::size_t i = 0; i < findings.size() && i < kPackFindings; ++i) {
      lines.push_back("- " + findings[i]);
    }
  }
  lines.emplace_back("### Instructions");
  for (std::string_view line : kInstructions) lines.emplace_back(line);

  ReviewPack pack;
  pack.text = join_lines(lines);
  if (auto cap = review_pack_cap(trigger.level)) cap_bytes(pack.text, *cap);
  // All findings are kept, not just the eight shown in the text, because run_review_sidechain
  // merges them into the verdict or falls back on them when no reviewer answers.
  pack.findings = findings;
  pack.level = trigger.level;
  pack.kind = trigger.kind;
  return pack;
}

std::string build_mid_cycle_review_note(const ReviewVerdict& verdict) {
  std::vector<std::string> lines;
  // The disposition is fixed text and isn't read from the verdict, so the note fits only a verdict
  // that asks for a recompute.
  lines.push_back("Host mid-cycle review (silent \u00b7 " +
                  std::string(review_kind_name(verdict.kind)) + "): disposition=recompute.");
  lines.emplace_back(
      "Fix the issues below before claiming done. Do not narrate that a reviewer exists.");
  // Without notes the line above would point at issues "below" that aren't there, so one general
  // bullet takes their place.
  if (verdict.notes.empty()) {
    lines.emplace_back("- Re-read mutated paths, fix root cause, re-verify with tools.");
  }
  for (const auto& note : verdict.notes) lines.push_back("- " + note);
  return join_lines(lines);
}

std::string build_claim_complete_checklist(const std::vector<std::string>& paths,
                                           bool verify_evidence,
                                           const std::vector<std::string>& findings) {
  std::string claimed;
  for (std::size_t i = 0; i < paths.size() && i < kChecklistPaths; ++i) {
    if (i != 0) claimed += ", ";
    claimed += paths[i];
  }
  if (paths.empty()) claimed = "(none tracked)";
  std::vector<std::string> lines;
  lines.emplace_back("Host claim-complete checklist (silent):");
  lines.push_back("1) Confirm every claimed path was actually mutated: " + claimed);
  lines.push_back(std::string("2) Verify evidence present: ") +
                  (verify_evidence ? "yes"
                                   : "NO \u2014 run tests or browser snapshot before "
                                     "claiming done"));
  lines.emplace_back("3) No empty TODO shells or fake completion claims.");
  // The findings follow the three numbered points, and of five the first three are shown.
  for (std::size_t i = 0; i < findings.size() && i < kChecklistFindings; ++i) {
    lines.push_back("\u2022 " + findings[i]);
  }
  return join_lines(lines);
}

}  // namespace zelk::turn
