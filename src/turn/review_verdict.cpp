/*
 * Reaches a keep-or-recompute verdict from rule findings, from a reviewer's reply, or from the two
 * merged. Findings are judged by the words in them, replies by a disposition phrase and bullet
 * lines, and each route caps the notes at kMaxVerdictNotes. Merging can turn a keep into a
 * recompute but not the reverse.
 */
#include "turn/review_verdict.h"

#include <array>
#include <optional>

#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::turn {
namespace {

constexpr std::size_t kNoteChars = 200;

// Findings that make a rules-only review ask for a recompute.
constexpr std::array<std::string_view, 5> kRulesRecompute = {"failed", "high-risk", "destructive",
                                                             "without a prior", "empty mutation"};
// The same list, less "empty mutation": an empty result alone does not overrule a reviewer.
constexpr std::array<std::string_view, 4> kMergeRecompute = {"high-risk", "failed", "destructive",
                                                             "without a prior"};

// Just the finding is lower-cased, so the words in the lists must be lower case already.
template <std::size_t N>
bool any_finding_contains(const std::vector<std::string>& findings,
                          const std::array<std::string_view, N>& words) {
  for (const auto& finding : findings) {
    const std::string lower = text::ascii_lower(finding);
    for (std::string_view word : words) {
      if (lower.find(word) != std::string::npos) return true;
    }
  }
  return false;
}

std::vector<std::string> first_notes(std::vector<std::string> notes) {
  if (notes.size() > kMaxVerdictNotes) notes.resize(kMaxVerdictNotes);
  return notes;
}

// The text of a "- " or "• " bullet line, or none for any other line.
std::optional<std::string_view> bullet_text(std::string_view line) {
  line = text::trim_whitespace(line);
  for (std::string_view marker : {std::string_view("- "), std::string_view("\u2022 ")}) {
    if (line.starts_with(marker)) return line.substr(marker.size());
  }
  return std::nullopt;
}

}  // namespace

// Only the notes are cut to five; the recompute test reads the full list, so a sixth finding can
// still decide.
ReviewVerdict rules_only_verdict(const std::vector<std::string>& findings, ReviewKind kind,
                                 ReviewLevel level) {
  return {first_notes(findings), any_finding_contains(findings, kRulesRecompute), true, level,
          kind};
}

ReviewVerdict parse_review_disposition(std::string_view reply, ReviewKind kind, ReviewLevel level) {
  const std::string lower = text::ascii_lower(reply);
  // An explicit keep anywhere wins over the word "recompute"; a reply with neither, even an empty
  // one, is a keep.
  const bool recompute = lower.find("recompute") != std::string::npos &&
                         lower.find("disposition: keep") == std::string::npos &&
                         lower.find("disposition:keep") == std::string::npos;
  std::vector<std::string> notes;
  std::size_t start = 0;
  // With no newline left, start becomes size + 1 and ends the loop; after a final newline it
  // equals size, which substr accepts as an empty line.
  while (start <= reply.size() && notes.size() < kMaxVerdictNotes) {
    std::size_t end = reply.find('\n', start);
    if (end == std::string_view::npos) end = reply.size();
    std::string_view line = reply.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    auto bullet = bullet_text(line);
    if (!bullet) continue;
    std::string_view note = text::take_chars(text::trim_whitespace(*bullet), kNoteChars);
    if (!note.empty()) notes.emplace_back(note);
  }
  return {std::move(notes), recompute, false, level, kind};
}

ReviewVerdict merge_rule_findings(ReviewVerdict verdict, const std::vector<std::string>& findings) {
  if (findings.empty()) return verdict;
  if (!verdict.recompute && any_finding_contains(findings, kMergeRecompute)) {
    verdict.recompute = true;
  }
  // Findings take the first places: four of them leave room for one reviewer note, five for none.
  std::vector<std::string> notes = findings;
  notes.insert(notes.end(), verdict.notes.begin(), verdict.notes.end());
  verdict.notes = first_notes(std::move(notes));
  return verdict;
}

}  // namespace zelk::turn
