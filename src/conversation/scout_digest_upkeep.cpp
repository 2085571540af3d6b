/*
 * Gathers findings into a scout digest and renders the digest as prompt text. Two functions change
 * a digest in place: one takes ready-made sources and a note, the other scans free text line by
 * line, and both record the origin and time of the update. The renderer first asks the emptiness
 * check, then collects lines, joins them and cuts the result to a character budget. The list
 * limits are applied only when search results are absorbed, not when text is.
 */
#include "conversation/scout_digest_upkeep.h"

#include <algorithm>
#include <cstddef>
#include <unordered_set>

#include "text/rfc3339.h"
#include "text/utf8.h"

namespace zelk::conversation {
namespace {

std::string now_text() {
  return text::format_rfc3339(text::now_utc(), text::FractionDigits::Auto,
                              text::UtcSuffix::PlusZero);
}

// New items are appended at the back, so the newest are the last ones and the surplus is erased
// from the front: with 26 items and a limit of 24 the first two go.
template <typename T>
void keep_newest(std::vector<T>& items, std::size_t limit) {
  if (items.size() > limit)
    items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(limit));
}

// The rest of `line` after `prefix`, trimmed, when the line begins with it.
std::optional<std::string> after_prefix(std::string_view line, std::string_view prefix) {
  // The match is exact and starts at the first character, so the caller trims the line beforehand.
  if (!line.starts_with(prefix)) return std::nullopt;
  return std::string(text::trim_whitespace(line.substr(prefix.size())));
}

// The first Markdown link of a line, when its title is not empty and its address is a web one.
std::optional<ScoutSource> link_in(std::string_view line) {
  const std::size_t open = line.find('[');
  const std::size_t middle = line.find("](");
  if (open == std::string_view::npos || middle == std::string_view::npos || middle < open) {
    return std::nullopt;
  }
  // Searching from `middle + 2` skips the "](" itself, so a ")" inside the title cannot end the
  // address.
  const std::size_t close = line.find(')', middle + 2);
  if (close == std::string_view::npos) return std::nullopt;
  // For "[ab](httpX)" the positions are open 0, middle 3 and close 10, which gives a title of 2
  // characters and an address of 5.
  std::string_view title = line.substr(open + 1, middle - open - 1);
  std::string_view url = line.substr(middle + 2, close - middle - 2);
  if (title.empty() || !url.starts_with("http")) return std::nullopt;
  return ScoutSource{std::string(title), std::string(url), std::nullopt};
}

}  // namespace

void absorb_search_into_scout_digest(DuvuvEvediz& digest, const std::vector<ScoutSource>& sources,
                                     const std::optional<std::string>& note) {
  std::unordered_set<std::string> known;
  for (const auto& source : digest.sources) known.insert(source.url);
  for (const auto& source : sources) {
    // `insert` reports true only for a url not seen before, so repeats within the incoming list
    // are dropped too and the entry already held keeps its title.
    if (known.insert(source.url).second) digest.sources.push_back(source);
  }
  // Trimming after the append lets fresh sources push out the oldest ones.
  keep_newest(digest.sources, kScoutSourceLimit);
  if (note && !note->empty()) {
    digest.notes.push_back(*note);
    keep_newest(digest.notes, kScoutNoteLimit);
  }
  // These marks are set on every call, even when no source was new and no note was given.
  digest.source = "web_search";
  digest.updated_at = now_text();
  digest.parse_quality = "structured";
}

void absorb_text_into_scout_digest(DuvuvEvediz& digest, std::string_view input,
                                   std::string_view source_label) {
  bool took = false;
  std::size_t start = 0;
  // `<=` still allows a start equal to the size, where `substr` gives an empty line. The last line
  // sets `start` to size + 1, which ends the loop.
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_whitespace(line);
    start = end + 1;

    // A link does not end the handling of its line: a risk that contains a link adds both a source
    // and a risk.
    if (auto source = link_in(line)) {
      digest.sources.push_back(std::move(*source));
      took = true;
    }
    if (auto risk = after_prefix(line, "- risk:")) {
      digest.risks.push_back(std::move(*risk));
      took = true;
    } else if (auto question = after_prefix(line, "- q:")) {
      digest.open_questions.push_back(std::move(*question));
      took = true;
    }
  }
  if (!took) return;
  digest.source = std::string(source_label);
  digest.updated_at = now_text();
  // A quality set earlier, such as "structured" from a search, is kept.
  if (digest.parse_quality.empty()) digest.parse_quality = default_scout_parse_quality();
}

bool is_scout_digest_empty(const DuvuvEvediz& d) {
  const bool no_goal = !d.goal || text::trim_whitespace(*d.goal).empty();
  return d.paths.empty() && d.candidates.empty() && d.open_questions.empty() && d.risks.empty() &&
         d.notes.empty() && d.sources.empty() && no_goal;
}

std::string render_scout_digest_prompt(const DuvuvEvediz& d, std::size_t max_chars) {
  if (is_scout_digest_empty(d)) return {};

  std::vector<std::string> lines;
  lines.emplace_back("## Scout digest (host IR · do not re-explore unless stale)");
  if (d.goal && !d.goal->empty()) lines.push_back("Goal: " + *d.goal);
  lines.push_back("Confidence: " + d.confidence + " · quality: " + d.parse_quality);

  // A titled list of at most `limit` items, nothing when there are none.
  auto section = [&](std::string_view title, const auto& items, std::size_t limit, auto line) {
    if (items.empty()) return;
    lines.emplace_back(title);
    const std::size_t n = std::min(limit, items.size());
    for (std::size_t i = 0; i < n; ++i) lines.push_back(line(items[i]));
  };
  auto bullet = [](const std::string& item) { return "- " + item; };

  section("### Paths", d.paths, 12, [](const ScoutPathHint& p) {
    return "- " + p.path + (p.reason ? " — " + *p.reason : std::string());
  });
  section("### Candidates", d.candidates, 6, [](const ScoutCandidate& c) {
    return "- (" + c.confidence + ") " + c.summary +
           (c.disposition_hint ? " [" + *c.disposition_hint + "]" : std::string());
  });
  section("### Sources", d.sources, 10,
          [](const ScoutSource& s) { return "- [" + s.title + "](" + s.url + ")"; });
  section("### Risks", d.risks, 6, bullet);
  section("### Open questions", d.open_questions, 5, bullet);
  // Verify hints do not count in the emptiness check, so they appear only when the digest holds
  // something else.
  section("### Verify", d.verify_hints, 5, bullet);
  section("### Notes", d.notes, 6, bullet);

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  // Characters are counted rather than bytes, because the text holds multi-byte signs such as "·"
  // that a byte cut could split.
  if (text::count_chars(out) <= max_chars) return out;
  // A limit of 0 leaves no room even for the ellipsis.
  if (max_chars == 0) return {};
  // One character is reserved for the ellipsis: a limit of 10 keeps 9 and adds "…". The zero check
  // above also keeps this unsigned subtraction from wrapping.
  std::string cut(text::take_chars(out, max_chars - 1));
  cut += "…";
  return cut;
}

}  // namespace zelk::conversation
