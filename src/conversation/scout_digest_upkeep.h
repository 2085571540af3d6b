#pragma once
// Keeping a scout digest up to date: folding in web search sources and what a free text
// names (links, risks, questions), and writing the digest as a system-prompt section.
// The caller holds whatever lock guards the conversation's memory.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/scout_digest.h"

namespace zelk::conversation {

// The newest this many sources and notes are kept when search results are absorbed.
inline constexpr std::size_t kScoutSourceLimit = 24;
inline constexpr std::size_t kScoutNoteLimit = 20;

// Appends the sources whose url the digest does not hold yet, then the note when not empty,
// keeping the newest sources and notes; marks the digest as filled by a web search.
void absorb_search_into_scout_digest(DuvuvEvediz& digest, const std::vector<ScoutSource>& sources,
                                     const std::optional<std::string>& note);

// Takes Markdown links, "- risk:" lines and "- q:" lines out of `text`; when anything was
// taken, marks the digest as filled by `source_label`. Otherwise the digest is untouched.
void absorb_text_into_scout_digest(DuvuvEvediz& digest, std::string_view text,
                                   std::string_view source_label);

// Nothing worth showing: no lists (verify hints aside) and no goal but blanks.
bool is_scout_digest_empty(const DuvuvEvediz& digest);

// The digest as a prompt section of at most `max_chars` characters (cut ones end in "…");
// empty text for an empty digest.
std::string render_scout_digest_prompt(const DuvuvEvediz& digest, std::size_t max_chars);

}  // namespace zelk::conversation
